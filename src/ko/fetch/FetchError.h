// The failures of a ko::Session: one exception class, with the kind of failure as a value. An
// HTTP status is never one of them (see Response::RaiseForStatus).
#pragma once

#include <stdexcept>
#include <string>

namespace ko {

enum class FetchFailure {
    InvalidRequest,      // the caller's URL, method or header cannot be sent
    UnsupportedScheme,   // a scheme other than http and https
    HostNotFound,        // the server's (or the proxy's) name did not resolve
    ConnectFailed,       // no connection to the server or the proxy
    TimedOut,            // the request's or the connect's time-out ran out
    TlsFailed,           // the TLS handshake or a TLS setting failed
    CertificateRefused,  // the server's certificate was not trusted or names another host
    ProxyFailed,         // the proxy refused or broke the way to the server
    TooManyRedirects,    // more redirects than the session allows
    BadResponse,         // the server's answer broke the protocol or its bounds
    ConnectionLost,      // the connection ended or broke before the answer was whole
    Cancelled,           // a progress callback or a sink returned false
    WriteFailed,         // the body could not be written to its file, or a cookie file saved
    ReadFailed,          // the body file, or a cookie file to load, could not be read
    HttpStatus,          // Response::RaiseForStatus on a 4xx or 5xx answer
};

/// The name of AFailure as written in the enum ("HostNotFound").
const char* FailureName(FetchFailure AFailure);

/// Raised by ko::Session; a std::runtime_error, not one of the library's EKoException classes,
/// whose failures it turns into these. what() is the message, which names the host, port or file.
class FetchError : public std::runtime_error {
public:
    /// AMessage names the host, port or file concerned; AUrl is the request's URL.
    FetchError(FetchFailure AFailure, const std::string& AMessage, std::string AUrl = {},
               int AStatus = 0);

    FetchFailure Failure() const noexcept { return failure_; }
    /// The URL of the request that failed.
    const std::string& Url() const noexcept { return url_; }
    /// The answer's status for FetchFailure::HttpStatus, else 0.
    int Status() const noexcept { return status_; }

private:
    FetchFailure failure_;
    std::string url_;
    int status_;
};

}  // namespace ko
