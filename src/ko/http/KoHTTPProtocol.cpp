#include "ko/http/KoHTTPProtocol.h"

#include <algorithm>
#include <cstdint>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/http/KoHTTPExchange.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

/// How much of a refused answer's body its exception carries: an error page, never a download.
constexpr std::int64_t RefusedBodyKeptLimit = 64 * 1024;
/// How much of a body nobody keeps is read past what is kept, so that the connection can carry
/// the next request; beyond it dropping the connection is cheaper than reading on.
constexpr std::int64_t DrainLimit = 1024 * 1024;

KO_DECLARE_EXCEPTION(EKoDrainLimitReached, EKoException);

/// Keeps the first bytes written, up to a bound, and counts the rest; raises once the rest
/// passes DrainLimit, which ends the body's read.
class TBoundedBodySink : public TNullStream {
public:
    explicit TBoundedBodySink(std::int64_t AKeptLimit) : keptLimit_(AKeptLimit) {}

    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        const auto room = keptLimit_ - static_cast<std::int64_t>(kept_.size());
        if (ACount > 0 && room > 0)
            kept_.append(static_cast<const char*>(ABuffer),
                         static_cast<std::size_t>(std::min(room, ACount)));
        if (ACount > 0) written_ += ACount;
        if (written_ - keptLimit_ > DrainLimit)
            EKoDrainLimitReached::RaiseNew(FormatText(RSHTTPDrainedBodyTooLong, DrainLimit));
        return TNullStream::Write(ABuffer, ACount);
    }
    const std::string& Kept() const { return kept_; }

private:
    std::int64_t keptLimit_;
    std::int64_t written_ = 0;
    std::string kept_;
};

/// The 3xx answers whose redirect is followed as a "GET" without body.
bool RedirectBecomesGet(std::int32_t ACode) {
    return ACode == 302 || ACode == 303;
}

}  // namespace

TKoHTTPProtocol::TKoHTTPProtocol()
    : request_(std::make_unique<TKoHTTPRequest>()),
      response_(std::make_unique<TKoHTTPResponse>()) {}

TKoHTTPProtocol::~TKoHTTPProtocol() = default;

void TKoHTTPProtocol::ReadBodyInto(TKoHTTPExchange& AExchange, TStream* ATarget) {
    TStream* previous = response_->BodyStream();
    response_->SetBodyStream(ATarget);
    TScopeExit restore([this, previous] { response_->SetBodyStream(previous); });
    AExchange.ReadBody(request_->RequestMethod(), *response_);
}

void TKoHTTPProtocol::ReadBodyWithinDrainLimit(TKoHTTPExchange& AExchange, TStream* ASink) {
    try {
        ReadBodyInto(AExchange, ASink);
    } catch (const EKoDrainLimitReached&) {
        // The read's failure has ended the connection; the rest of the body goes with it.
    }
}

void TKoHTTPProtocol::DrainBody(TKoHTTPExchange& AExchange) {
    // Counted, never kept: a hostile peer cannot fill memory with a body nobody reads.
    constexpr std::int64_t nothingKept = 0;
    TBoundedBodySink sink(nothingKept);
    ReadBodyWithinDrainLimit(AExchange, &sink);
}

std::string TKoHTTPProtocol::ReadRefusedBody(TKoHTTPExchange& AExchange) {
    TBoundedBodySink text(RefusedBodyKeptLimit);
    ReadBodyWithinDrainLimit(AExchange, &text);
    return text.Kept();
}

TKoResponseVerdict TKoHTTPProtocol::DecideNextStep() {
    const std::int32_t code = response_->StatusCode();
    // A 3xx without "Location" names no other resource: it is the final answer.
    if (!response_->Location().empty()) {
        TKoResponseVerdict redirect(vkRedirect);
        redirect.Location = response_->Location();
        redirect.Method = request_->RequestMethod();
        redirect.MethodBecomesGet = RedirectBecomesGet(code);
        return redirect;
    }
    // ReadBody itself knows the answers that carry no body (204 among them). A 3xx without
    // "Location" (300, say) is the final answer too, its body the caller's; a 304 is an answer
    // to a conditional request the client never makes, and stays refused.
    if (code / 100 == 2 || (code / 100 == 3 && code != 304)) return TKoResponseVerdict(vkReadBody);
    if (code == 401) return TKoResponseVerdict(vkChallenge);
    if (code == 407) return TKoResponseVerdict(vkProxyChallenge);
    return TKoResponseVerdict(vkRefuse);
}

bool TKoHTTPProtocol::ReadBodyIntoStream(TKoHTTPExchange& AExchange) {
    const std::string& method = request_->RequestMethod();
    AExchange.ReadBody(method, *response_);
    // Without a stream the body stays in the connection; an answer that has none is in step.
    return response_->BodyStream() == nullptr && FramingOf(method, response_.get()) != bfNone;
}

}  // namespace ko
