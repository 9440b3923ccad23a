#include "ko/fetch/Response.h"

#include <algorithm>
#include <cctype>

#include "ko/fetch/FetchError.h"

namespace ko {

namespace {

bool SameName(std::string_view A, std::string_view B) {
    return std::ranges::equal(A, B, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
    for (const HeaderField& field : headers)
        if (SameName(field.name, name)) return field.value;
    return std::nullopt;
}

std::vector<std::string> Response::HeaderValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const HeaderField& field : headers)
        if (SameName(field.name, name)) values.push_back(field.value);
    return values;
}

void Response::RaiseForStatus() const {
    if (status < 400 || status > 599) return;
    const std::string line = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    throw FetchError(FetchFailure::HttpStatus, url + " answered " + line, url, status);
}

}  // namespace ko
