#include "ko/http/KoHTTPHeaderInfo.h"

#include <limits>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"

namespace ko {

namespace {

const char* const DefaultAccept = "text/html, */*";
const char* const DefaultUserAgent = "Mozilla/3.0 (compatible; Kovelt Library)";

bool DescribesBody(const std::string& AName) {
    return TextEquals(AName.substr(0, 8), "Content-") || TextEquals(AName, "Digest") ||
           TextEquals(AName, "Transfer-Encoding") || TextEquals(AName, "Trailer") ||
           TextEquals(AName, "Expect");
}

void RemoveBodyLines(TKoHeaderList& ALines) {
    for (int i = 0; i < ALines.Count();) {
        if (!DescribesBody(ALines.NameAt(i))) {
            ++i;
            continue;
        }
        // With its continuation lines: left behind they would join the line before them.
        ALines.RemoveFoldedLines(i);
        ALines.Delete(i);
    }
}

/// Reads Text, trimmed, as decimal digits with an optional "-" when AllowMinus; no "+", no
/// hexadecimal prefix, nothing else. Answers Default for anything else and for a value outside
/// Min..Max. Header numbers frame message bodies, so only plain digits may count.
std::int64_t DecimalOr(const std::string& Text, std::int64_t Default, bool AllowMinus,
                       std::int64_t Min = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t Max = std::numeric_limits<std::int64_t>::max()) {
    const std::string digits = TrimText(Text);
    std::size_t at = 0;
    const bool negative = AllowMinus && !digits.empty() && digits[0] == '-';
    if (negative) ++at;
    if (at == digits.size()) return Default;
    // Accumulated as a negative number, whose range is one larger than the positive one.
    std::int64_t value = 0;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < digits.size(); ++at) {
        const char c = digits[at];
        if (c < '0' || c > '9') return Default;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return Default;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) return Default;
        value = -value;
    }
    return (value < Min || value > Max) ? Default : value;
}

/// The length every "Content-Length" line, and every comma-separated value in them, agrees on
/// as a plain decimal number; -1 without a line, and -1 for values that are no length or that
/// differ. The body reader refuses a line that gave no length: reading such a body to the close
/// would take whatever follows, a smuggled answer among it, for this one.
std::int64_t AgreedContentLength(const TKoHeaderList& Wire) {
    TStringList values;
    Wire.CollectValues("Content-Length", &values);
    std::int64_t agreed = -1;
    for (int i = 0; i < values.Count(); ++i) {
        const std::string& value = values.Strings(i);
        for (std::size_t start = 0;;) {
            const std::size_t comma = value.find(',', start);
            const std::int64_t length = DecimalOr(value.substr(start, comma - start), -1, false);
            if (length < 0 || (agreed >= 0 && length != agreed)) return -1;
            agreed = length;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return agreed;
}

/// The authorization text of Authenticator; with none and Basic set, first attaches a new Basic
/// scheme object holding Username and Password.
std::string AuthorizationFrom(std::unique_ptr<TKoAuthentication>& Authenticator, bool Basic,
                              const std::string& Username, const std::string& Password) {
    if (!Authenticator) {
        if (!Basic) return {};
        Authenticator = std::make_unique<TKoBasicAuthentication>();
        Authenticator->SetUsername(Username);
        Authenticator->SetPassword(Password);
    }
    return Authenticator->AuthorizationText();
}

/// The range part of a "Content-Range" value: "start-end", or "*" without a range.
std::string ContentRangeText(const TKoEntityHeaderInfo& Info) {
    const std::string range = Info.HasContentRange() ? IntToText(Info.ContentRangeStart()) + "-" +
                                                           IntToText(Info.ContentRangeEnd())
                                                     : "*";
    const std::string length =
        Info.HasContentRangeInstance() ? IntToText(Info.ContentRangeInstanceLength()) : "*";
    return "bytes " + range + "/" + length;
}

}  // namespace

// ---- TKoEntityHeaderInfo ----

TKoEntityHeaderInfo::TKoEntityHeaderInfo() {
    // No sender may fold a line (RFC 9112, section 5.2), and a long "Cookie" folded over
    // thousands of lines cost quadratic time; folding stays for callers that ask for it.
    wireHeaders_.SetFoldLongLines(false);
    customHeaders_.SetFoldLongLines(false);
    ClearEntityFields();
}

TKoEntityHeaderInfo::~TKoEntityHeaderInfo() = default;

void TKoEntityHeaderInfo::SetContentLength(std::int64_t Value) {
    contentLength_ = Value;
    contentLengthKnown_ = Value >= 0;
}

void TKoEntityHeaderInfo::SetCustomHeaders(const TStringList* Value) {
    if (Value == nullptr)
        customHeaders_.Clear();
    else
        customHeaders_.Assign(Value);
}

void TKoEntityHeaderInfo::ClearFields() {
    ClearEntityFields();
}

void TKoEntityHeaderInfo::ClearEntityFields() {
    connection_.clear();
    contentVersion_.clear();
    contentEncoding_.clear();
    contentLanguage_.clear();
    contentType_.clear();
    // The field itself: clearing leaves ContentLengthKnown as it was.
    contentLength_ = -1;
    contentRangeStart_ = 0;
    contentRangeEnd_ = 0;
    contentRangeInstanceLength_ = 0;
    date_ = 0;
    expires_ = 0;
    lastModified_ = 0;
    wireHeaders_.Clear();
}

void TKoEntityHeaderInfo::ComposeHeaders() {
    TKoHeaderList& wire = wireHeaders_;
    wire.Clear();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Connection", &connection_},
        {"Content-Version", &contentVersion_},
        {"Content-Encoding", &contentEncoding_},
        {"Content-Language", &contentLanguage_},
        {"Content-Type", &contentType_},
    };
    for (const auto& [name, value] : texts) {
        if (!value->empty()) wire.SetHeader(name, *value);
    }
    if (contentLength_ >= 0) wire.SetHeader("Content-Length", IntToText(contentLength_));
    if (!cacheControl_.empty()) wire.SetHeader("Cache-control", cacheControl_);
    ComposeDateLine("Date", date_);
    ComposeDateLine("Expires", expires_);
    if (!pragma_.empty()) wire.SetHeader("Pragma", pragma_);
    if (!customHeaders_.IsEmpty()) wire.AddUnfolded(customHeaders_.Text());
}

void TKoEntityHeaderInfo::ComposeDateLine(const std::string& Name, TDateTime Value) {
    // The fields hold local time; the wire carries GMT.
    if (Value > 0) wireHeaders_.SetHeader(Name, HttpDateText(Value - LocalUtcOffset()));
}

void TKoEntityHeaderInfo::ParseHeaders() {
    const TKoHeaderList& wire = wireHeaders_;
    connection_ = wire.ValueOf("Connection");
    contentVersion_ = wire.ValueOf("Content-Version");
    contentEncoding_ = wire.ValueOf("Content-Encoding");
    contentLanguage_ = wire.ValueOf("Content-Language");
    contentType_ = wire.ValueOf("Content-Type");
    // Lengths beyond 32 bits are real (large downloads); anything but plain digits is no length.
    SetContentLength(AgreedContentLength(wire));
    ParseContentRange(wire.ValueOf("Content-Range"));
    ParseDates();
    pragma_ = wire.ValueOf("Pragma");
}

void TKoEntityHeaderInfo::ParseContentRange(std::string Value) {
    contentRangeStart_ = 0;
    contentRangeEnd_ = 0;
    contentRangeInstanceLength_ = 0;
    if (Value.empty()) return;
    TakeToken(Value, " ");  // the unit
    std::string span = TakeToken(Value, "/");
    contentRangeInstanceLength_ = DecimalOr(TakeToken(Value, " "), 0, false);
    contentRangeStart_ = DecimalOr(TakeToken(span, "-"), 0, false);
    contentRangeEnd_ = DecimalOr(span, 0, false);
}

void TKoEntityHeaderInfo::ParseDates() {
    date_ = InternetDateToLocal(wireHeaders_.ValueOf("Date"));
    lastModified_ = InternetDateToLocal(wireHeaders_.ValueOf("Last-Modified"));
    // "Expires" may also be a number of seconds from now.
    const std::string expires = wireHeaders_.ValueOf("Expires");
    const std::int64_t seconds =
        DecimalOr(expires, -1, true, std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max());
    expires_ = seconds != -1 ? NowLocal() + static_cast<double>(seconds) / SecsPerDay
                             : InternetDateToLocal(expires);
}

void TKoEntityHeaderInfo::AssignTo(TPersistent* Dest) const {
    auto* target = dynamic_cast<TKoEntityHeaderInfo*>(Dest);
    if (target == nullptr) {
        TPersistent::AssignTo(Dest);
        return;
    }
    target->wireHeaders_.Assign(&wireHeaders_);
    target->contentEncoding_ = contentEncoding_;
    target->contentLanguage_ = contentLanguage_;
    target->contentType_ = contentType_;
    target->contentVersion_ = contentVersion_;
    target->contentLength_ = contentLength_;
    target->contentRangeStart_ = contentRangeStart_;
    target->contentRangeEnd_ = contentRangeEnd_;
    target->contentRangeInstanceLength_ = contentRangeInstanceLength_;
    target->date_ = date_;
    target->expires_ = expires_;
    target->lastModified_ = lastModified_;
}

// ---- TKoRequestHeaderInfo ----

TKoRequestHeaderInfo::TKoRequestHeaderInfo() {
    ClearRequestFields();
}

TKoRequestHeaderInfo::~TKoRequestHeaderInfo() = default;

void TKoRequestHeaderInfo::SetAuthenticator(std::unique_ptr<TKoAuthentication> Value) {
    authenticator_ = std::move(Value);
}

std::unique_ptr<TKoAuthentication> TKoRequestHeaderInfo::ReleaseAuthenticator() {
    return std::move(authenticator_);
}

void TKoRequestHeaderInfo::ClearFields() {
    ClearRequestFields();
    TKoEntityHeaderInfo::ClearFields();
}

void TKoRequestHeaderInfo::ClearRequestFields() {
    accept_ = DefaultAccept;
    acceptCharSet_.clear();
    userAgent_ = DefaultUserAgent;
    basicAuthentication_ = false;
    range_.clear();
}

void TKoRequestHeaderInfo::ComposeHeaders() {
    TKoEntityHeaderInfo::ComposeHeaders();
    ComposeRequestLines();
    if (LastModified() > 0) {
        WireHeaders()->SetHeader("If-Modified-Since",
                                 HttpDateText(LastModified() - LocalUtcOffset()));
    }
    const std::string authorization =
        AuthorizationFrom(authenticator_, basicAuthentication_, username_, password_);
    if (!authorization.empty()) WireHeaders()->SetHeader("Authorization", authorization);
    if (bodyHeadersOmitted_) RemoveBodyLines(*WireHeaders());
}

void TKoRequestHeaderInfo::ComposeRequestLines() {
    const std::pair<const char*, const std::string*> texts[] = {
        {"Proxy-Connection", &proxyConnection_},
        {"Host", &host_},
        {"Accept", &accept_},
        {"Accept-Charset", &acceptCharSet_},
        {"Accept-Encoding", &acceptEncoding_},
        {"Accept-Language", &acceptLanguage_},
        {"From", &from_},
        {"Referer", &referer_},
        {"User-Agent", &userAgent_},
    };
    for (const auto& [name, value] : texts) {
        if (!value->empty()) WireHeaders()->SetHeader(name, *value);
    }
    if (!range_.empty()) WireHeaders()->SetHeader("Range", "bytes=" + range_);
}

void TKoRequestHeaderInfo::ParseHeaders() {
    TKoEntityHeaderInfo::ParseHeaders();
    const TKoHeaderList& wire = *WireHeaders();
    accept_ = wire.ValueOf("Accept");
    acceptCharSet_ = wire.ValueOf("Accept-Charset");
    acceptEncoding_ = wire.ValueOf("Accept-Encoding");
    acceptLanguage_ = wire.ValueOf("Accept-Language");
    host_ = wire.ValueOf("Host");
    from_ = wire.ValueOf("From");
    referer_ = wire.ValueOf("Referer");
    userAgent_ = wire.ValueOf("User-Agent");
    std::string range = wire.ValueOf("Range");
    TakeToken(range, "=");  // the unit
    range_ = range;
}

void TKoRequestHeaderInfo::AssignTo(TPersistent* Dest) const {
    auto* target = dynamic_cast<TKoRequestHeaderInfo*>(Dest);
    if (target == nullptr) {
        TKoEntityHeaderInfo::AssignTo(Dest);
        return;
    }
    target->accept_ = accept_;
    target->acceptCharSet_ = acceptCharSet_;
    target->acceptEncoding_ = acceptEncoding_;
    target->acceptLanguage_ = acceptLanguage_;
    target->from_ = from_;
    target->username_ = username_;
    target->password_ = password_;
    target->referer_ = referer_;
    target->userAgent_ = userAgent_;
    target->basicAuthentication_ = basicAuthentication_;
    target->range_ = range_;
}

// ---- TKoResponseHeaderInfo ----

TKoResponseHeaderInfo::TKoResponseHeaderInfo() {
    ClearResponseFields();
}

TKoResponseHeaderInfo::~TKoResponseHeaderInfo() = default;

void TKoResponseHeaderInfo::SetProxyAuthenticate(const TStringList* Value) {
    if (Value == nullptr)
        proxyAuthenticate_.Clear();
    else
        proxyAuthenticate_.Assign(Value);
}

void TKoResponseHeaderInfo::SetWWWAuthenticate(const TStringList* Value) {
    if (Value == nullptr)
        wwwAuthenticate_.Clear();
    else
        wwwAuthenticate_.Assign(Value);
}

void TKoResponseHeaderInfo::ClearFields() {
    TKoEntityHeaderInfo::ClearFields();
    ClearResponseFields();
}

void TKoResponseHeaderInfo::ClearResponseFields() {
    SetContentType("text/html");
    location_.clear();
    server_.clear();
    acceptRanges_.clear();
    wwwAuthenticate_.Clear();
    proxyAuthenticate_.Clear();
}

void TKoResponseHeaderInfo::ComposeHeaders() {
    TKoEntityHeaderInfo::ComposeHeaders();
    if (HasContentRange() || HasContentRangeInstance()) {
        WireHeaders()->SetHeader("Content-Range", ContentRangeText(*this));
    }
    if (!acceptRanges_.empty()) WireHeaders()->SetHeader("Accept-Ranges", acceptRanges_);
}

void TKoResponseHeaderInfo::ParseHeaders() {
    TKoEntityHeaderInfo::ParseHeaders();
    const TKoHeaderList& wire = *WireHeaders();
    location_ = wire.ValueOf("Location");
    server_ = wire.ValueOf("Server");
    proxyConnection_ = wire.ValueOf("Proxy-Connection");
    wwwAuthenticate_.Clear();
    wire.CollectValues("WWW-Authenticate", &wwwAuthenticate_);
    proxyAuthenticate_.Clear();
    wire.CollectValues("Proxy-Authenticate", &proxyAuthenticate_);
    acceptRanges_ = wire.ValueOf("Accept-Ranges");
}

// ---- TKoProxyConnectionInfo ----

TKoProxyConnectionInfo::TKoProxyConnectionInfo() = default;

TKoProxyConnectionInfo::~TKoProxyConnectionInfo() = default;

void TKoProxyConnectionInfo::ClearFields() {
    SetProxyServer(std::string());
    proxyUsername_.clear();
    proxyPassword_.clear();
    SetProxyPort(0);
}

void TKoProxyConnectionInfo::SetAuthenticator(std::unique_ptr<TKoAuthentication> Value) {
    authenticator_ = std::move(Value);
}

void TKoProxyConnectionInfo::SetProxyPort(int Value) {
    // Credentials negotiated with one proxy must not be offered to another.
    if (Value != proxyPort_) authenticator_.reset();
    proxyPort_ = Value;
}

void TKoProxyConnectionInfo::SetProxyServer(const std::string& Value) {
    if (!TextEquals(Value, proxyServer_)) authenticator_.reset();
    proxyServer_ = Value;
}

// A scheme object made by an earlier exchange (a challenge answered without credentials, or
// with others) must not keep sending what it was given then.
void TKoProxyConnectionInfo::SetProxyPassword(const std::string& Value) {
    proxyPassword_ = Value;
    if (authenticator_) authenticator_->SetPassword(Value);
}

void TKoProxyConnectionInfo::SetProxyUsername(const std::string& Value) {
    proxyUsername_ = Value;
    if (authenticator_) authenticator_->SetUsername(Value);
}

void TKoProxyConnectionInfo::AddProxyHeaders(TKoHeaderList* Headers) {
    if (Headers == nullptr) return;
    const std::string authorization =
        AuthorizationFrom(authenticator_, basicAuthentication_, proxyUsername_, proxyPassword_);
    if (!authorization.empty()) Headers->SetHeader("Proxy-Authorization", authorization);
}

void TKoProxyConnectionInfo::AssignTo(TPersistent* Dest) const {
    auto* target = dynamic_cast<TKoProxyConnectionInfo*>(Dest);
    if (target == nullptr) {
        TPersistent::AssignTo(Dest);
        return;
    }
    target->proxyPassword_ = proxyPassword_;
    // Through the setters: the target's scheme object must not survive a change of proxy.
    target->SetProxyPort(proxyPort_);
    target->SetProxyServer(proxyServer_);
    target->proxyUsername_ = proxyUsername_;
    target->basicAuthentication_ = basicAuthentication_;
}

}  // namespace ko
