// URL splitting under arbitrary bytes: parsing never fails, composing fails only for a missing
// protocol or host, and a composed URL reads back into the same authority and path.
//
// Input: the URL text, as it is.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ko/core/KoException.h"
#include "ko/http/KoURI.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool Contains(const std::string& text, char c) {
    return text.find(c) != std::string::npos;
}

// A second "@" in the authority lands in the host or port; without the user information in
// front of it, it would start the authority anew.
bool AuthorityReadsBack(const ko::TKoURI& uri) {
    return !Contains(uri.Host(), '@') && !Contains(uri.Port(), '@');
}

void CheckReadBack(const ko::TKoURI& uri, const std::string& composed, bool withUserInfo) {
    const ko::TKoURI again(composed);
    Require(again.UriText() == composed);
    Require(again.Protocol() == uri.Protocol());
    if (!AuthorityReadsBack(uri)) return;
    Require(again.Host() == uri.Host());
    Require(again.IPVersion() == uri.IPVersion());
    Require(again.Port() == (uri.Port() == "80" ? "" : uri.Port()));
    Require(again.Username() == (withUserInfo ? uri.Username() : ""));
    Require(again.Password() == (withUserInfo ? uri.Password() : ""));
    Require(again.Path() == uri.Path());
    Require(again.DocumentName() == uri.DocumentName());
}

void CheckCompose(const ko::TKoURI& uri, bool withUserInfo, bool withFragment) {
    std::string composed;
    try {
        composed = uri.Compose(withUserInfo, withFragment);
    } catch (const ko::EKoURIException&) {
        Require(uri.Protocol().empty() || uri.Host().empty());
        return;
    }
    Require(!uri.Protocol().empty() && !uri.Host().empty());
    CheckReadBack(uri, composed, withUserInfo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ko::TKoURI uri(text);
    Require(uri.UriText().size() == text.size());
    Require(!Contains(uri.UriText(), '\\'));
    Require(!uri.Username().empty() || uri.Password().empty());
    for (bool withUserInfo : {false, true}) {
        for (bool withFragment : {false, true}) CheckCompose(uri, withUserInfo, withFragment);
    }
    try {
        const std::string plain = uri.PlainText();
        Require(uri.UriText() == uri.Compose(true, true));
        Require(plain == uri.Compose(false, false));
    } catch (const ko::EKoURIException&) {
        Require(uri.UriText().size() == text.size());
    }
    return 0;
}
