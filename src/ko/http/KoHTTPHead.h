// The heads of an HTTP/1.x exchange on the wire: the request head composed, checked and written,
// and the response head read under one byte budget, status line and header lines together.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ko/http/KoHTTPMessage.h"

namespace ko {

class TKoIOHandler;
class TKoProxyConnectionInfo;
class TStream;

/// Composes ARequest's head into its WireHeaders: its fields, then the line of AProxy's
/// credentials when the request goes to a proxy in absolute form (AProxy may be null).
void ComposeRequestHead(TKoHTTPRequest& ARequest, TKoProxyConnectionInfo* AProxy);
/// Raises EKoException when ARequest's method, target, a header value or a composed line holds
/// CR, LF or NUL: such a head would split on the wire. Checked once the head is complete, before
/// anything of it is sent.
void CheckRequestHead(const TKoHTTPRequest& ARequest);

/// Writes ARequest's composed head (request line in AVersion, WireHeaders, the empty line) to
/// AHandler in one buffered write; raises EKoNotConnected without AHandler. A failure while
/// writing discards the buffered bytes, so nothing partial reaches the peer. With ABody, the
/// body goes in the same write; the caller sends a large body after the head instead.
void WriteRequestHead(TKoIOHandler* AHandler, TKoHTTPProtocolVersion AVersion,
                      const TKoHTTPRequest& ARequest, TStream* ABody = nullptr);

/// What reading a response head takes: the connection, the bound on its header lines, and how a
/// connection left inside a head is dropped.
struct TKoHeadReadContext {
    /// The connection the head comes from; null raises EKoNotConnected.
    TKoIOHandler* Handler = nullptr;
    /// The most header lines; 0 or less is no bound.
    std::int32_t LineLimit = 0;
    /// Drops the connection after a refused head; empty: nothing is dropped.
    std::function<void()> DropConnection;
};

/// Reads one response head: the status line, then the header lines up to the empty line, all
/// within 300 KiB (line ends counted).
class TKoResponseHeadReader {
public:
    /// Raises EKoNotConnected when AContext has no handler.
    explicit TKoResponseHeadReader(TKoHeadReadContext AContext);

    /// The first line of the answer, without its line end. Raises EKoConnClosedGracefully when
    /// the peer closes before it, EKoReadTimeout when it does not come in time.
    std::string ReadStatusLine();
    /// Reads the header lines into AResponse and parses them; answers the head's bytes so far:
    /// the status line and the header lines with their line ends, the empty line not counted.
    /// Calls DropConnection and raises EKoException for a head the peer closes before its empty
    /// line, a line with a control character other than tab, more than LineLimit lines or more
    /// than the budget; calls DropConnection and raises EKoReadLnMaxLineLengthExceeded for a
    /// line past the handler's MaxLineLength; raises EKoReadTimeout when a line does not come
    /// in time.
    std::int32_t ReadFields(TKoHTTPResponse* AResponse);

private:
    /// One line within what is left of the budget.
    std::string ReadLine();
    [[noreturn]] void Refuse(const std::string& AMessage);

    TKoHeadReadContext context_;
    std::int32_t left_;
};

/// Reads a whole head into AResponse (its StatusLine too) with a TKoResponseHeadReader;
/// answers its bytes as ReadFields does.
std::int32_t ReadResponseHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse);

/// Reads a proxy's answer to "CONNECT" into AResponse as ReadResponseHead does, but for an
/// empty first line, which an HTTP/1.0 proxy may send for "200": the tunnel is open, and the
/// connection ends with it.
void ReadTunnelAnswerHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse);

}  // namespace ko
