// Typed records of the HTTP header fields of a request and of a response, and the HTTP proxy
// settings. Each record converts between its fields and the raw lines of its WireHeaders list:
// ComposeHeaders before a request is sent, ParseHeaders after a head has been received.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ko/http/KoHeaderList.h"
#include "ko/platform/DateTime.h"
#include "ko/platform/Persistent.h"

namespace ko {

class TKoAuthentication;

/// The fields every HTTP message carries about its body.
class TKoEntityHeaderInfo : public TPersistent {
public:
    TKoEntityHeaderInfo();
    ~TKoEntityHeaderInfo() override;
    TKoEntityHeaderInfo(const TKoEntityHeaderInfo&) = delete;
    TKoEntityHeaderInfo& operator=(const TKoEntityHeaderInfo&) = delete;

    /// Reads the fields from WireHeaders; never fails (unreadable values give the defaults).
    virtual void ParseHeaders();
    /// Rewrites WireHeaders from the fields, custom lines after the entity lines.
    virtual void ComposeHeaders();
    /// Resets the fields to their values on creation and empties WireHeaders; CacheControl,
    /// Pragma, CustomHeaders and ContentLengthKnown stay as they are.
    virtual void ClearFields();

    const std::string& CacheControl() const { return cacheControl_; }
    void SetCacheControl(const std::string& Value) { cacheControl_ = Value; }
    /// The lines as sent or received. Written lines are never folded (FoldLongLines is off;
    /// FoldWidth 1024 applies to a caller that turns it on).
    TKoHeaderList* WireHeaders() { return &wireHeaders_; }
    const TKoHeaderList* WireHeaders() const { return &wireHeaders_; }
    const std::string& Connection() const { return connection_; }
    void SetConnection(const std::string& Value) { connection_ = Value; }
    const std::string& ContentEncoding() const { return contentEncoding_; }
    void SetContentEncoding(const std::string& Value) { contentEncoding_ = Value; }
    const std::string& ContentLanguage() const { return contentLanguage_; }
    void SetContentLanguage(const std::string& Value) { contentLanguage_ = Value; }
    /// -1 when the length is not known.
    std::int64_t ContentLength() const { return contentLength_; }
    /// Stores the length; ContentLengthKnown becomes Value >= 0.
    void SetContentLength(std::int64_t Value);
    std::int64_t ContentRangeEnd() const { return contentRangeEnd_; }
    void SetContentRangeEnd(std::int64_t Value) { contentRangeEnd_ = Value; }
    std::int64_t ContentRangeStart() const { return contentRangeStart_; }
    void SetContentRangeStart(std::int64_t Value) { contentRangeStart_ = Value; }
    std::int64_t ContentRangeInstanceLength() const { return contentRangeInstanceLength_; }
    void SetContentRangeInstanceLength(std::int64_t Value) { contentRangeInstanceLength_ = Value; }
    /// A content range is present when its end is above 0.
    bool HasContentRange() const { return contentRangeEnd_ > 0; }
    bool HasContentRangeInstance() const { return contentRangeInstanceLength_ > 0; }
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& Value) { contentType_ = Value; }
    const std::string& ContentVersion() const { return contentVersion_; }
    void SetContentVersion(const std::string& Value) { contentVersion_ = Value; }
    /// Extra lines appended when composing, continuation lines joined onto the line before them.
    /// A long value set here stays on one line (FoldLongLines is off).
    TKoHeaderList* CustomHeaders() { return &customHeaders_; }
    const TKoHeaderList* CustomHeaders() const { return &customHeaders_; }
    /// Copies the lines of Value; null empties the list.
    void SetCustomHeaders(const TStringList* Value);
    /// Local date-times; 0 means none.
    TDateTime Date() const { return date_; }
    void SetDate(TDateTime Value) { date_ = Value; }
    TDateTime Expires() const { return expires_; }
    void SetExpires(TDateTime Value) { expires_ = Value; }
    TDateTime LastModified() const { return lastModified_; }
    void SetLastModified(TDateTime Value) { lastModified_ = Value; }
    const std::string& Pragma() const { return pragma_; }
    void SetPragma(const std::string& Value) { pragma_ = Value; }
    bool ContentLengthKnown() const { return contentLengthKnown_; }
    void SetContentLengthKnown(bool Value) { contentLengthKnown_ = Value; }

protected:
    /// Copies the entity fields into any entity record; raises EAssignError for other targets.
    void AssignTo(TPersistent* Dest) const override;

private:
    void ClearEntityFields();

    std::string cacheControl_;
    TKoHeaderList wireHeaders_{1024};
    std::string connection_;
    std::string contentEncoding_;
    std::string contentLanguage_;
    std::int64_t contentLength_ = -1;
    std::int64_t contentRangeEnd_ = 0;
    std::int64_t contentRangeStart_ = 0;
    std::int64_t contentRangeInstanceLength_ = 0;
    std::string contentType_;
    std::string contentVersion_;
    TKoHeaderList customHeaders_;
    TDateTime date_ = 0;
    TDateTime expires_ = 0;
    TDateTime lastModified_ = 0;
    std::string pragma_;
    bool contentLengthKnown_ = false;
};

/// The header fields of a request, with its credentials and authorization scheme object.
class TKoRequestHeaderInfo : public TKoEntityHeaderInfo {
public:
    TKoRequestHeaderInfo();
    ~TKoRequestHeaderInfo() override;

    void ParseHeaders() override;
    /// The entity lines, then the request lines and the "Authorization" line. With
    /// BasicAuthentication and no Authenticator, attaches a new Basic scheme object first.
    void ComposeHeaders() override;
    void ClearFields() override;

    using TTextFieldVisitor =
        std::function<void(const std::string& Name, const std::string& Value)>;
    /// Calls Visit with the header name and the text of every composed text field, entity
    /// fields first, in the order of composition ("Range" with the text the field holds).
    void VisitTextFields(const TTextFieldVisitor& Visit) const;
    /// Sets the field whose composed line is Name (case ignored) with the field's text as it is,
    /// as "Accept" or "Cache-Control"; false, nothing changed, for any other name ("Range",
    /// "Content-Length", "X-Any").
    bool SetTextField(const std::string& Name, const std::string& Value);

    const std::string& Accept() const { return accept_; }
    void SetAccept(const std::string& Value) { accept_ = Value; }
    const std::string& AcceptCharSet() const { return acceptCharSet_; }
    void SetAcceptCharSet(const std::string& Value) { acceptCharSet_ = Value; }
    const std::string& AcceptEncoding() const { return acceptEncoding_; }
    void SetAcceptEncoding(const std::string& Value) { acceptEncoding_ = Value; }
    const std::string& AcceptLanguage() const { return acceptLanguage_; }
    void SetAcceptLanguage(const std::string& Value) { acceptLanguage_ = Value; }
    const std::string& From() const { return from_; }
    void SetFrom(const std::string& Value) { from_ = Value; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& Value) { password_ = Value; }
    const std::string& Referer() const { return referer_; }
    void SetReferer(const std::string& Value) { referer_ = Value; }
    const std::string& UserAgent() const { return userAgent_; }
    void SetUserAgent(const std::string& Value) { userAgent_ = Value; }
    const std::string& Username() const { return username_; }
    void SetUsername(const std::string& Value) { username_ = Value; }
    const std::string& Host() const { return host_; }
    void SetHost(const std::string& Value) { host_ = Value; }
    const std::string& ProxyConnection() const { return proxyConnection_; }
    void SetProxyConnection(const std::string& Value) { proxyConnection_ = Value; }
    /// The byte ranges without their unit, e.g. "0-99" for "Range: bytes=0-99".
    const std::string& Range() const { return range_; }
    void SetRange(const std::string& Value) { range_ = Value; }
    bool BasicAuthentication() const { return basicAuthentication_; }
    void SetBasicAuthentication(bool Value) { basicAuthentication_ = Value; }
    /// On, ComposeHeaders leaves out every line that describes a body ("Content-*", "Digest",
    /// "Transfer-Encoding", "Trailer", "Expect"), CustomHeaders' among them, and the fields keep
    /// their values: for a request a redirect turned into a GET without its body.
    void SetBodyHeadersOmitted(bool Value) { bodyHeadersOmitted_ = Value; }
    /// The scheme object that writes "Authorization"; owned; null when none.
    TKoAuthentication* Authenticator() const { return authenticator_.get(); }
    /// Takes ownership of Value, freeing the previous object (null frees it only).
    void SetAuthenticator(std::unique_ptr<TKoAuthentication> Value);
    /// Hands the scheme object over to the caller; the record keeps none.
    std::unique_ptr<TKoAuthentication> ReleaseAuthenticator();

protected:
    /// Copies the request fields (not Host, ProxyConnection, the Authenticator nor the entity
    /// fields) into another request record; other targets as an entity record.
    void AssignTo(TPersistent* Dest) const override;

private:
    void ClearRequestFields();

    std::string accept_;
    std::string acceptCharSet_;
    std::string acceptEncoding_;
    std::string acceptLanguage_;
    std::string from_;
    std::string password_;
    std::string referer_;
    std::string userAgent_;
    std::string username_;
    std::string host_;
    std::string proxyConnection_;
    std::string range_;
    bool basicAuthentication_ = false;
    bool bodyHeadersOmitted_ = false;
    std::unique_ptr<TKoAuthentication> authenticator_;
};

/// The header fields of a response, with the authentication challenges it carries.
class TKoResponseHeaderInfo : public TKoEntityHeaderInfo {
public:
    /// A new response record has ContentType "text/html".
    TKoResponseHeaderInfo();
    ~TKoResponseHeaderInfo() override;

    void ParseHeaders() override;
    /// The entity lines, then "Content-Range" and "Accept-Ranges".
    void ComposeHeaders() override;
    void ClearFields() override;

    const std::string& AcceptRanges() const { return acceptRanges_; }
    void SetAcceptRanges(const std::string& Value) { acceptRanges_ = Value; }
    const std::string& Location() const { return location_; }
    void SetLocation(const std::string& Value) { location_ = Value; }
    const std::string& Server() const { return server_; }
    void SetServer(const std::string& Value) { server_ = Value; }
    const std::string& ProxyConnection() const { return proxyConnection_; }
    void SetProxyConnection(const std::string& Value) { proxyConnection_ = Value; }
    /// Every "Proxy-Authenticate" value, one entry per line, in arrival order.
    TKoHeaderList* ProxyAuthenticate() { return &proxyAuthenticate_; }
    const TKoHeaderList* ProxyAuthenticate() const { return &proxyAuthenticate_; }
    /// Copies the lines of Value; null empties the list.
    void SetProxyAuthenticate(const TStringList* Value);
    /// Every "WWW-Authenticate" value, one entry per line, in arrival order.
    TKoHeaderList* WWWAuthenticate() { return &wwwAuthenticate_; }
    const TKoHeaderList* WWWAuthenticate() const { return &wwwAuthenticate_; }
    /// Copies the lines of Value; null empties the list.
    void SetWWWAuthenticate(const TStringList* Value);

private:
    void ClearResponseFields();

    std::string acceptRanges_;
    std::string location_;
    std::string server_;
    std::string proxyConnection_;
    TKoHeaderList proxyAuthenticate_;
    TKoHeaderList wwwAuthenticate_;
};

/// How to reach and authenticate with an HTTP proxy; a proxy is used when ProxyServer is set.
class TKoProxyConnectionInfo : public TPersistent {
public:
    TKoProxyConnectionInfo();
    ~TKoProxyConnectionInfo() override;
    TKoProxyConnectionInfo(const TKoProxyConnectionInfo&) = delete;
    TKoProxyConnectionInfo& operator=(const TKoProxyConnectionInfo&) = delete;

    /// Empties server, user name and password and sets the port to 0 (through their setters,
    /// so a changed server or port frees the Authenticator).
    void ClearFields();
    /// Writes "Proxy-Authorization" into Headers from the Authenticator, or from a new Basic
    /// scheme object when BasicAuthentication is set and there is none; nothing for null.
    void AddProxyHeaders(TKoHeaderList* Headers);

    /// The scheme object that writes "Proxy-Authorization"; owned; null when none.
    TKoAuthentication* Authenticator() const { return authenticator_.get(); }
    void SetAuthenticator(std::unique_ptr<TKoAuthentication> Value);
    const std::string& ProxyPassword() const { return proxyPassword_; }
    /// Stores the password, and gives it to the Authenticator too.
    void SetProxyPassword(const std::string& Value);
    int ProxyPort() const { return proxyPort_; }
    /// Stores the port; a different port frees the Authenticator.
    void SetProxyPort(int Value);
    const std::string& ProxyServer() const { return proxyServer_; }
    /// Stores the server; one that differs ignoring case frees the Authenticator.
    void SetProxyServer(const std::string& Value);
    const std::string& ProxyUsername() const { return proxyUsername_; }
    /// Stores the user name, and gives it to the Authenticator too.
    void SetProxyUsername(const std::string& Value);
    bool BasicAuthentication() const { return basicAuthentication_; }
    void SetBasicAuthentication(bool Value) { basicAuthentication_ = Value; }

protected:
    /// Copies everything but the Authenticator into other proxy settings; raises EAssignError
    /// for other targets.
    void AssignTo(TPersistent* Dest) const override;

private:
    std::unique_ptr<TKoAuthentication> authenticator_;
    std::string proxyPassword_;
    int proxyPort_ = 0;
    std::string proxyServer_;
    std::string proxyUsername_;
    bool basicAuthentication_ = false;
};

}  // namespace ko
