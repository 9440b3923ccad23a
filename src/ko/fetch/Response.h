// What a ko::Session answers: the final response of a request, as a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ko/fetch/Request.h"

namespace ko {

struct Response {
    int status = 0;
    std::string reason{};
    /// The final response's header lines, in the order received.
    std::vector<HeaderField> headers{};
    /// The decoded body; empty when it went to a file or a sink.
    std::string body{};
    /// The URL that answered, after redirects.
    std::string url{};
    int redirects = 0;

    /// The value of the first header named `name`, in any letter case; nullopt when none is.
    std::optional<std::string> Header(std::string_view name) const;
    /// The values of every header named `name` ("Set-Cookie" comes many times), in order.
    std::vector<std::string> HeaderValues(std::string_view name) const;
    /// Whether the status is 2xx.
    bool Ok() const { return status >= 200 && status < 300; }
    /// Raises FetchError with FetchFailure::HttpStatus for a 4xx or 5xx status; returns
    /// otherwise.
    void RaiseForStatus() const;
};

}  // namespace ko
