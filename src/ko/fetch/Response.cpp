#include "ko/fetch/Response.h"

#include "ko/fetch/FetchError.h"
#include "ko/platform/SysUtils.h"

namespace ko {

std::optional<std::string> Response::Header(std::string_view name) const {
    for (const HeaderField& field : headers)
        if (SameText(field.name, name)) return field.value;
    return std::nullopt;
}

std::vector<std::string> Response::HeaderValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const HeaderField& field : headers)
        if (SameText(field.name, name)) values.push_back(field.value);
    return values;
}

void Response::RaiseForStatus() const {
    if (status < 400 || status > 599) return;
    const std::string line = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    throw FetchError(FetchFailure::HttpStatus, url + " answered " + line, url, status);
}

}  // namespace ko
