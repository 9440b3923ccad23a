// A URL split into its parts and composed back from them. Splitting is positional and lenient:
// any text gives some split, and no percent-coding is done in either direction.
#pragma once

#include <string>
#include <string_view>

#include "ko/core/KoGlobal.h"

namespace ko {

/// The parts of one URL: protocol://username:password@host:port/path/document?query#fragment.
class TKoURI {
public:
    /// Parses Text when it is not empty; otherwise every part is empty and IPVersion Ko_IPv4.
    explicit TKoURI(const std::string& Text = "");

    /// Replaces every part by the split of Text (backslashes read as "/"); never fails.
    void Parse(const std::string& Text);
    /// The URL of the parts, an IPv6 host in brackets, port "80" left out. Raises
    /// EKoURIException "Protocol field is empty" or "Host field is empty".
    std::string Compose(bool WithUserInfo, bool WithFragment) const;
    /// Stores the full composition in UriText and answers the one without user information
    /// and fragment (the form for proxies and TLS peers). Raises as Compose.
    std::string PlainText();

    /// The text last parsed, backslashes turned into "/" (or the last full composition).
    const std::string& UriText() const { return uriText_; }
    /// Stores Text as it is, without parsing it.
    void SetUriText(const std::string& Text) { uriText_ = Text; }
    const std::string& Protocol() const { return protocol_; }
    void SetProtocol(const std::string& Value) { protocol_ = Value; }
    const std::string& Username() const { return username_; }
    void SetUsername(const std::string& Value) { username_ = Value; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& Value) { password_ = Value; }
    /// The host name or address; an IPv6 literal without its brackets.
    const std::string& Host() const { return host_; }
    void SetHost(const std::string& Value) { host_ = Value; }
    /// The port as written, empty when none.
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& Value) { port_ = Value; }
    /// Up to and including the last "/" before the query.
    const std::string& Path() const { return path_; }
    void SetPath(const std::string& Value) { path_ = Value; }
    /// The last path segment.
    const std::string& DocumentName() const { return documentName_; }
    void SetDocumentName(const std::string& Value) { documentName_ = Value; }
    /// From "?" (or, without one, from the first "=") up to "#".
    const std::string& Query() const { return query_; }
    void SetQuery(const std::string& Value) { query_ = Value; }
    /// After "#", without it.
    const std::string& Fragment() const { return fragment_; }
    void SetFragment(const std::string& Value) { fragment_ = Value; }
    /// Ko_IPv6 when the host was written in brackets.
    TKoIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TKoIPVersion Value) { ipVersion_ = Value; }

private:
    void ClearParts();
    void ParseAuthority(std::string_view Authority);
    void ParseHostAndPort(std::string_view HostAndPort);
    void ParsePathAndQuery(std::string_view Rest, bool Absolute);
    void MoveFragmentOutOf(std::string& Part);
    bool HostNeedsBrackets() const;

    std::string uriText_;
    std::string protocol_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::string port_;
    std::string path_;
    std::string documentName_;
    std::string query_;
    std::string fragment_;
    TKoIPVersion ipVersion_ = Ko_IPv4;
};

/// The scheme Url starts with ("http" of "http://h/", "data" of "data:,x") as RFC 3986
/// section 3.1 reads one; empty for a reference without a scheme.
std::string SchemeOf(std::string_view Url);
/// Raises EKoInvalidURLAuthority unless the URL AUri parsed names a server: a host that is a
/// name of letters, digits, "-", "." and "_" (an IPv4 address is one too) or, in brackets, an
/// IPv6 address, and a port that is empty or a number from 1 to 65535 in decimal digits. A
/// reference without "://" passes: it keeps the server of the URL it is resolved against.
/// AUri must be as Parse left it, since what Parse drops around brackets is read in UriText.
void CheckUrlAuthority(const TKoURI& AUri);
/// Path with its "." and ".." segments taken out as RFC 3986 section 5.2.4 takes them out.
std::string RemoveDotSegments(std::string_view Path);
/// Text with space, control characters, DEL, bytes from 0x80 and the characters a URI never
/// holds raw (" < > \ ^ ` { | }) percent-encoded; CR, LF and NUL stay as they are, for the
/// request check to refuse, and so does "%", so that an encoded URL is not encoded twice.
std::string PercentEncodeTarget(std::string_view Text);
/// Text with each "%XX" decoded; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecoded(std::string_view Text);

}  // namespace ko
