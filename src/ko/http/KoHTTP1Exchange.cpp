#include "ko/http/KoHTTP1Exchange.h"

#include <utility>

#include "ko/http/KoHTTPBody.h"
#include "ko/http/KoHTTPHead.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

/// The largest request body sent in the same write as its head; a larger one is streamed.
constexpr std::int64_t BodyInHeadWriteLimit = 64 * 1024;

}  // namespace

TKoHTTP1Exchange::TKoHTTP1Exchange(TKoHTTP1Settings ASettings) : settings_(std::move(ASettings)) {}

void TKoHTTP1Exchange::SendHead(const TKoHTTPRequest& ARequest, TStream* ABody) {
    // A body sent in a second small write waits, with Nagle's algorithm, for the peer to
    // acknowledge the head, which a server delays while it waits for the rest of the request.
    bodySentWithHead_ = ABody != nullptr && ABody->Size() <= BodyInHeadWriteLimit;
    WriteRequestHead(settings_.Handler, settings_.Version, ARequest,
                     bodySentWithHead_ ? ABody : nullptr);
}

void TKoHTTP1Exchange::SendBody(TStream* ABody) {
    if (!bodySentWithHead_) WriteRequestBody(settings_.Handler, ABody);
}

std::int32_t TKoHTTP1Exchange::ReadHead(TKoHTTPResponse& AResponse) {
    return ReadResponseHead({settings_.Handler, settings_.LineLimit, settings_.DropConnection},
                            &AResponse);
}

void TKoHTTP1Exchange::ReadBody(const std::string& ARequestMethod, TKoHTTPResponse& AResponse) {
    TKoBodyReadContext context;
    context.Handler = settings_.Handler;
    context.RequestMethod = ARequestMethod;
    context.Compressor = settings_.Compressor;
    context.TrailerLineLimit = settings_.LineLimit;
    context.Events = settings_.Events;
    context.EndConnection = settings_.DropConnection;
    ko::ReadBody(context, &AResponse);
}

}  // namespace ko
