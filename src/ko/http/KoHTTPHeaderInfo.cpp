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

/// The length every line Name ("Content-Length"), and every comma-separated value in them,
/// agrees on as a plain decimal number; -1 without a line, and -1 for values that are no length or
/// that differ. The body reader refuses a line that gave no length: reading such a body to the
/// close would take whatever follows, a smuggled answer among it, for this one.
std::int64_t AgreedContentLength(const TKoHeaderList& Wire, const std::string& Name) {
    TStringList values;
    Wire.CollectValues(Name, &values);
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

/// The authorization text of Scheme as the line Name; nothing without a scheme or a text.
void SetAuthorizationLine(TKoAuthentication* Scheme, const std::string& Name, TKoHeaderList& Wire) {
    if (Scheme == nullptr) return;
    const std::string authorization = Scheme->AuthorizationText();
    if (!authorization.empty()) Wire.SetHeader(Name, authorization);
}

std::unique_ptr<TKoAuthentication> NewBasicScheme(const std::string& Username,
                                                  const std::string& Password) {
    auto scheme = std::make_unique<TKoBasicAuthentication>();
    scheme->SetUsername(Username);
    scheme->SetPassword(Password);
    return scheme;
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

// ---- The header lines of each record kind ----

/// One header line of a record: its name as composed, and how the record composes and parses
/// it. Get and Set reach the field when it holds the line's value as it is (Get alone when the
/// line wraps the text, as "Range" does); lines built from numbers, dates or scheme objects
/// have their own functions and no Get.
template <class TRecord>
struct THeaderField {
    using TCompose = void (*)(TRecord&, const THeaderField&, TKoHeaderList&);
    using TParse = void (*)(TRecord&, const THeaderField&, const TKoHeaderList&);
    const char* Name;
    TCompose Compose;  // null: never composed
    TParse Parse;      // null: never parsed
    const std::string& (TRecord::*Get)() const = nullptr;
    void (TRecord::*Set)(const std::string&) = nullptr;
};

template <class TRecord>
void ComposeText(TRecord& Record, const THeaderField<TRecord>& Field, TKoHeaderList& Wire) {
    const std::string& value = (Record.*Field.Get)();
    if (!value.empty()) Wire.SetHeader(Field.Name, value);
}

template <class TRecord>
void ParseText(TRecord& Record, const THeaderField<TRecord>& Field, const TKoHeaderList& Wire) {
    (Record.*Field.Set)(Wire.ValueOf(Field.Name));
}

template <class TRecord>
using TTextGetter = const std::string& (TRecord::*)() const;
template <class TRecord>
using TTextSetter = void (TRecord::*)(const std::string&);

/// A field composed when not empty and parsed from the line of its name.
template <class TRecord>
constexpr THeaderField<TRecord> Text(const char* Name, TTextGetter<TRecord> Get,
                                     TTextSetter<TRecord> Set) {
    return {Name, ComposeText<TRecord>, ParseText<TRecord>, Get, Set};
}

template <class TRecord>
constexpr THeaderField<TRecord> ComposedText(const char* Name, TTextGetter<TRecord> Get,
                                             TTextSetter<TRecord> Set) {
    return {Name, ComposeText<TRecord>, nullptr, Get, Set};
}

template <class TRecord>
constexpr THeaderField<TRecord> ParsedText(const char* Name, TTextGetter<TRecord> Get,
                                           TTextSetter<TRecord> Set) {
    return {Name, nullptr, ParseText<TRecord>, Get, Set};
}

template <class TRecord, std::size_t Count>
void ComposeFields(TRecord& Record, const THeaderField<TRecord> (&Fields)[Count],
                   TKoHeaderList& Wire) {
    for (const THeaderField<TRecord>& field : Fields)
        if (field.Compose != nullptr) field.Compose(Record, field, Wire);
}

template <class TRecord, std::size_t Count>
void ParseFields(TRecord& Record, const THeaderField<TRecord> (&Fields)[Count],
                 const TKoHeaderList& Wire) {
    for (const THeaderField<TRecord>& field : Fields)
        if (field.Parse != nullptr) field.Parse(Record, field, Wire);
}

/// Calls Visit for every composed field with a text of its own.
template <class TRecord, std::size_t Count>
void VisitComposedTexts(const TRecord& Record, const THeaderField<TRecord> (&Fields)[Count],
                        const TKoRequestHeaderInfo::TTextFieldVisitor& Visit) {
    for (const THeaderField<TRecord>& field : Fields)
        if (field.Compose != nullptr && field.Get != nullptr)
            Visit(field.Name, (Record.*field.Get)());
}

/// The field whose line Name (case ignored) carries its text as it is and is composed; null.
template <class TRecord, std::size_t Count>
const THeaderField<TRecord>* ComposedTextNamed(const THeaderField<TRecord> (&Fields)[Count],
                                               const std::string& Name) {
    for (const THeaderField<TRecord>& field : Fields)
        if (field.Compose != nullptr && field.Set != nullptr && TextEquals(Name, field.Name))
            return &field;
    return nullptr;
}

// Named once: the entity record parses "Content-Range", the response record composes it; the
// request record composes "Proxy-Connection", the response record parses it.
constexpr char ContentRangeName[] = "Content-Range";
constexpr char ProxyConnectionName[] = "Proxy-Connection";

// -- entity --

using TEntity = TKoEntityHeaderInfo;
using TEntityField = THeaderField<TEntity>;

void ComposeContentLength(TEntity& Record, const TEntityField& Field, TKoHeaderList& Wire) {
    if (Record.ContentLength() >= 0) Wire.SetHeader(Field.Name, IntToText(Record.ContentLength()));
}

void ParseContentLength(TEntity& Record, const TEntityField& Field, const TKoHeaderList& Wire) {
    // Lengths beyond 32 bits are real (large downloads); anything but plain digits is no length.
    Record.SetContentLength(AgreedContentLength(Wire, Field.Name));
}

/// Start, end and instance length of a value such as "bytes 0-499/1234"; 0 for what is missing.
void ParseContentRange(TEntity& Record, const TEntityField& Field, const TKoHeaderList& Wire) {
    std::string value = Wire.ValueOf(Field.Name);
    TakeToken(value, " ");  // the unit
    std::string span = TakeToken(value, "/");
    Record.SetContentRangeInstanceLength(DecimalOr(TakeToken(value, " "), 0, false));
    Record.SetContentRangeStart(DecimalOr(TakeToken(span, "-"), 0, false));
    Record.SetContentRangeEnd(DecimalOr(span, 0, false));
}

void ComposeDateLine(const std::string& Name, TDateTime Value, TKoHeaderList& Wire) {
    // The fields hold local time; the wire carries GMT.
    if (Value > 0) Wire.SetHeader(Name, HttpDateText(Value - LocalUtcOffset()));
}

void ComposeDate(TEntity& Record, const TEntityField& Field, TKoHeaderList& Wire) {
    ComposeDateLine(Field.Name, Record.Date(), Wire);
}

void ParseDate(TEntity& Record, const TEntityField& Field, const TKoHeaderList& Wire) {
    Record.SetDate(InternetDateToLocal(Wire.ValueOf(Field.Name)));
}

void ComposeExpires(TEntity& Record, const TEntityField& Field, TKoHeaderList& Wire) {
    ComposeDateLine(Field.Name, Record.Expires(), Wire);
}

void ParseExpires(TEntity& Record, const TEntityField& Field, const TKoHeaderList& Wire) {
    // A number of seconds from now, or a date.
    const std::string expires = Wire.ValueOf(Field.Name);
    const std::int64_t seconds =
        DecimalOr(expires, -1, true, std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max());
    Record.SetExpires(seconds != -1 ? NowLocal() + static_cast<double>(seconds) / SecsPerDay
                                    : InternetDateToLocal(expires));
}

void ParseLastModified(TEntity& Record, const TEntityField& Field, const TKoHeaderList& Wire) {
    Record.SetLastModified(InternetDateToLocal(Wire.ValueOf(Field.Name)));
}

// The first lines of every composed head, in this order; custom lines follow them.
const TEntityField EntityFields[] = {
    Text<TEntity>("Connection", &TEntity::Connection, &TEntity::SetConnection),
    Text<TEntity>("Content-Version", &TEntity::ContentVersion, &TEntity::SetContentVersion),
    Text<TEntity>("Content-Encoding", &TEntity::ContentEncoding, &TEntity::SetContentEncoding),
    Text<TEntity>("Content-Language", &TEntity::ContentLanguage, &TEntity::SetContentLanguage),
    Text<TEntity>("Content-Type", &TEntity::ContentType, &TEntity::SetContentType),
    {"Content-Length", ComposeContentLength, ParseContentLength},
    {ContentRangeName, nullptr, ParseContentRange},
    // The second word in lower case: the name as this record has always sent it.
    ComposedText<TEntity>("Cache-control", &TEntity::CacheControl, &TEntity::SetCacheControl),
    {"Date", ComposeDate, ParseDate},
    {"Expires", ComposeExpires, ParseExpires},
    {"Last-Modified", nullptr, ParseLastModified},
    Text<TEntity>("Pragma", &TEntity::Pragma, &TEntity::SetPragma),
};

// -- request --

using TRequest = TKoRequestHeaderInfo;
using TRequestField = THeaderField<TRequest>;

void ComposeRange(TRequest& Record, const TRequestField& Field, TKoHeaderList& Wire) {
    if (!Record.Range().empty()) Wire.SetHeader(Field.Name, "bytes=" + Record.Range());
}

void ParseRange(TRequest& Record, const TRequestField& Field, const TKoHeaderList& Wire) {
    std::string range = Wire.ValueOf(Field.Name);
    TakeToken(range, "=");  // the unit
    Record.SetRange(range);
}

void ComposeIfModifiedSince(TRequest& Record, const TRequestField& Field, TKoHeaderList& Wire) {
    ComposeDateLine(Field.Name, Record.LastModified(), Wire);
}

/// With BasicAuthentication and no Authenticator, attaches a new Basic scheme object first.
void ComposeAuthorization(TRequest& Record, const TRequestField& Field, TKoHeaderList& Wire) {
    if (Record.Authenticator() == nullptr && Record.BasicAuthentication())
        Record.SetAuthenticator(NewBasicScheme(Record.Username(), Record.Password()));
    SetAuthorizationLine(Record.Authenticator(), Field.Name, Wire);
}

// After the entity and custom lines, in this order.
const TRequestField RequestFields[] = {
    ComposedText<TRequest>(ProxyConnectionName, &TRequest::ProxyConnection,
                           &TRequest::SetProxyConnection),
    Text<TRequest>("Host", &TRequest::Host, &TRequest::SetHost),
    Text<TRequest>("Accept", &TRequest::Accept, &TRequest::SetAccept),
    Text<TRequest>("Accept-Charset", &TRequest::AcceptCharSet, &TRequest::SetAcceptCharSet),
    Text<TRequest>("Accept-Encoding", &TRequest::AcceptEncoding, &TRequest::SetAcceptEncoding),
    Text<TRequest>("Accept-Language", &TRequest::AcceptLanguage, &TRequest::SetAcceptLanguage),
    Text<TRequest>("From", &TRequest::From, &TRequest::SetFrom),
    Text<TRequest>("Referer", &TRequest::Referer, &TRequest::SetReferer),
    Text<TRequest>("User-Agent", &TRequest::UserAgent, &TRequest::SetUserAgent),
    // Its text is checked like the others', but the line is not the text as it is.
    {"Range", ComposeRange, ParseRange, &TRequest::Range},
    {"If-Modified-Since", ComposeIfModifiedSince, nullptr},
    {"Authorization", ComposeAuthorization, nullptr},
};

// -- response --

using TResponse = TKoResponseHeaderInfo;
using TResponseField = THeaderField<TResponse>;

void ComposeContentRange(TResponse& Record, const TResponseField& Field, TKoHeaderList& Wire) {
    if (Record.HasContentRange() || Record.HasContentRangeInstance())
        Wire.SetHeader(Field.Name, ContentRangeText(Record));
}

void ParseWWWAuthenticate(TResponse& Record, const TResponseField& Field,
                          const TKoHeaderList& Wire) {
    Record.WWWAuthenticate()->Clear();
    Wire.CollectValues(Field.Name, Record.WWWAuthenticate());
}

void ParseProxyAuthenticate(TResponse& Record, const TResponseField& Field,
                            const TKoHeaderList& Wire) {
    Record.ProxyAuthenticate()->Clear();
    Wire.CollectValues(Field.Name, Record.ProxyAuthenticate());
}

// After the entity and custom lines, in this order.
const TResponseField ResponseFields[] = {
    {ContentRangeName, ComposeContentRange, nullptr},
    Text<TResponse>("Accept-Ranges", &TResponse::AcceptRanges, &TResponse::SetAcceptRanges),
    ParsedText<TResponse>("Location", &TResponse::Location, &TResponse::SetLocation),
    ParsedText<TResponse>("Server", &TResponse::Server, &TResponse::SetServer),
    ParsedText<TResponse>(ProxyConnectionName, &TResponse::ProxyConnection,
                          &TResponse::SetProxyConnection),
    {"WWW-Authenticate", nullptr, ParseWWWAuthenticate},
    {"Proxy-Authenticate", nullptr, ParseProxyAuthenticate},
};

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
    wireHeaders_.Clear();
    ComposeFields(*this, EntityFields, wireHeaders_);
    if (!customHeaders_.IsEmpty()) wireHeaders_.AddUnfolded(customHeaders_.Text());
}

void TKoEntityHeaderInfo::ParseHeaders() {
    ParseFields(*this, EntityFields, wireHeaders_);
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
    ComposeFields(*this, RequestFields, *WireHeaders());
    if (bodyHeadersOmitted_) RemoveBodyLines(*WireHeaders());
}

void TKoRequestHeaderInfo::ParseHeaders() {
    TKoEntityHeaderInfo::ParseHeaders();
    ParseFields(*this, RequestFields, *WireHeaders());
}

void TKoRequestHeaderInfo::VisitTextFields(const TTextFieldVisitor& Visit) const {
    VisitComposedTexts<TEntity>(*this, EntityFields, Visit);
    VisitComposedTexts(*this, RequestFields, Visit);
}

bool TKoRequestHeaderInfo::SetTextField(const std::string& Name, const std::string& Value) {
    if (const TEntityField* field = ComposedTextNamed(EntityFields, Name)) {
        (this->*field->Set)(Value);
        return true;
    }
    if (const TRequestField* field = ComposedTextNamed(RequestFields, Name)) {
        (this->*field->Set)(Value);
        return true;
    }
    return false;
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
    ComposeFields(*this, ResponseFields, *WireHeaders());
}

void TKoResponseHeaderInfo::ParseHeaders() {
    TKoEntityHeaderInfo::ParseHeaders();
    ParseFields(*this, ResponseFields, *WireHeaders());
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
    if (!authenticator_ && basicAuthentication_)
        authenticator_ = NewBasicScheme(proxyUsername_, proxyPassword_);
    SetAuthorizationLine(authenticator_.get(), "Proxy-Authorization", *Headers);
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
