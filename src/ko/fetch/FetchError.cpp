#include "ko/fetch/FetchError.h"

#include <utility>

namespace ko {

const char* FailureName(FetchFailure AFailure) {
    switch (AFailure) {
        case FetchFailure::InvalidRequest:
            return "InvalidRequest";
        case FetchFailure::UnsupportedScheme:
            return "UnsupportedScheme";
        case FetchFailure::HostNotFound:
            return "HostNotFound";
        case FetchFailure::ConnectFailed:
            return "ConnectFailed";
        case FetchFailure::TimedOut:
            return "TimedOut";
        case FetchFailure::TlsFailed:
            return "TlsFailed";
        case FetchFailure::CertificateRefused:
            return "CertificateRefused";
        case FetchFailure::ProxyFailed:
            return "ProxyFailed";
        case FetchFailure::TooManyRedirects:
            return "TooManyRedirects";
        case FetchFailure::BadResponse:
            return "BadResponse";
        case FetchFailure::ConnectionLost:
            return "ConnectionLost";
        case FetchFailure::Cancelled:
            return "Cancelled";
        case FetchFailure::WriteFailed:
            return "WriteFailed";
        case FetchFailure::ReadFailed:
            return "ReadFailed";
        case FetchFailure::HttpStatus:
            return "HttpStatus";
    }
    return "Unknown";
}

FetchError::FetchError(FetchFailure AFailure, const std::string& AMessage, std::string AUrl,
                       int AStatus)
    : std::runtime_error(AMessage), failure_(AFailure), url_(std::move(AUrl)), status_(AStatus) {}

}  // namespace ko
