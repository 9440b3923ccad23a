#include "ko/fetch/RequestDeadline.h"

#include <algorithm>

#include "ko/fetch/FetchError.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/net/KoTCPClient.h"
#include "ko/sockets/KoSocketHandle.h"

namespace ko {

namespace {

constexpr std::chrono::milliseconds EarlyWake{10};

}  // namespace

RequestDeadline::RequestDeadline(TKoTCPClientCustom& AClient) : client_(AClient) {
    // A receive needs the read and connect time-outs only; the socket's send bound is set for
    // sends, so that a download does not pay a system call for every piece.
    intercept_.SetOnReceive([this](TKoConnectionIntercept*, TBytes&) { SetTimeouts(); });
    intercept_.SetOnSend([this](TKoConnectionIntercept*, TBytes&) { Refresh(); });
}

void RequestDeadline::Begin(std::optional<Clock::time_point> ADeadline,
                            std::chrono::milliseconds AConnectTimeout) {
    deadline_ = ADeadline;
    connectTimeout_ = AConnectTimeout;
    // Without a deadline the bytes need no watching, and an intercept costs a copy of each.
    client_.IOHandler()->SetIntercept(deadline_ ? &intercept_ : nullptr);
    Refresh();
}

void RequestDeadline::Refresh() {
    BoundSends(SetTimeouts());
}

std::int32_t RequestDeadline::SetTimeouts() {
    auto connect = static_cast<std::int32_t>(connectTimeout_.count());
    std::int32_t read = 0;  // no bound
    if (deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0)
            throw FetchError(FetchFailure::TimedOut, "the request's time ran out");
        read = static_cast<std::int32_t>(std::min<std::int64_t>(left.count(), INT32_MAX));
        connect = connect > 0 ? std::min(connect, read) : read;
    }
    client_.SetReadTimeout(read);
    client_.SetConnectTimeout(connect);
    return read;
}

// A server that reads nothing would hold a send of the body for good: each send is bounded by
// what is left too, and a kept connection loses the last request's bound.
void RequestDeadline::BoundSends(std::int32_t AMilliseconds) {
    TKoIOHandlerSocket* socket = client_.SocketHandler();
    if (socket == nullptr || !socket->HasOpenSocket()) return;
    const TKoSocket os = socket->SocketHandle()->OsSocket();
    if (AMilliseconds == sendBound_ && os == boundSocket_) return;
    socket->SocketHandle()->SetSendTimeout(AMilliseconds);
    sendBound_ = AMilliseconds;
    boundSocket_ = os;
}

bool RequestDeadline::Passed() const {
    return deadline_ && Clock::now() >= *deadline_ - EarlyWake;
}

}  // namespace ko
