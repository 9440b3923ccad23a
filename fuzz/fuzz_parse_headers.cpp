// Header records under an arbitrary head: parsing never fails, composing works on whatever was
// parsed, and the numbers that frame a body survive a compose and a second parse.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ko/http/KoHTTPHeaderInfo.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckResponse(const std::string& head) {
    ko::TKoResponseHeaderInfo response;
    response.WireHeaders()->SetText(head);
    response.ParseHeaders();
    // An unknown length is a negative number, so a length of 0 still counts as known.
    Require(response.ContentLengthKnown() == (response.ContentLength() >= 0));
    Require(response.ContentRangeStart() >= 0 && response.ContentRangeEnd() >= 0 &&
            response.ContentRangeInstanceLength() >= 0);

    response.ComposeHeaders();
    ko::TKoResponseHeaderInfo again;
    // The second record starts empty, so the numbers compared below can have come only through the
    // composed text.
    again.WireHeaders()->SetText(response.WireHeaders()->Text());
    again.ParseHeaders();
    Require(again.ContentLength() == response.ContentLength());
    Require(again.ContentRangeEnd() == response.ContentRangeEnd());
    Require(again.ContentRangeInstanceLength() == response.ContentRangeInstanceLength());
    // The start must survive only where a range was reported; the end and the instance length must
    // match either way.
    if (response.HasContentRange()) {
        Require(again.ContentRangeStart() == response.ContentRangeStart());
    }
}

void CheckRequest(const std::string& head) {
    ko::TKoRequestHeaderInfo request;
    request.WireHeaders()->SetText(head);
    request.ParseHeaders();
    // Whether the input names a host decides if credentials are composed, and two other parsed
    // fields serve as user name and password, so arbitrary bytes reach the encoding.
    request.SetBasicAuthentication(!request.Host().empty());
    request.SetUsername(request.UserAgent());
    request.SetPassword(request.Referer());
    request.ComposeHeaders();
    // The check runs one way: with a host the header must exist, without one either result passes.
    Require(request.WireHeaders()->IndexOfHeader("Authorization") != -1 || request.Host().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string head(reinterpret_cast<const char*>(data), size);
    CheckResponse(head);
    CheckRequest(head);
    return 0;
}
