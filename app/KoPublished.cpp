#include "KoPublished.h"

#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"

namespace ko {

namespace {

using THandler = TKoSSLIOHandlerSocketOpenSSL;

const TEnumNames<TKoMaxLineAction> kMaxLineActions{{"maException", maException},
                                                   {"maSplit", maSplit}};
const TEnumNames<TKoSSLVersion> kSSLVersions{{"sslvSSLv2", sslvSSLv2},
                                             {"sslvSSLv23", sslvSSLv23},
                                             {"sslvSSLv3", sslvSSLv3},
                                             {"sslvTLSv1", sslvTLSv1}};
const TEnumNames<TKoSSLMode> kSSLModes{{"sslmUnassigned", sslmUnassigned},
                                       {"sslmClient", sslmClient},
                                       {"sslmServer", sslmServer},
                                       {"sslmBoth", sslmBoth}};
// For a set value: [sslvrfPeer, sslvrfClientOnce] arrives from the parser as two separate names to
// be matched against this list, and [] arrives as no names.
const TEnumNames<TKoSSLVerifyMode> kSSLVerifyModes{
    {"sslvrfPeer", sslvrfPeer},
    {"sslvrfFailIfNoPeerCert", sslvrfFailIfNoPeerCert},
    {"sslvrfClientOnce", sslvrfClientOnce}};
const TEnumNames<TKoHTTPOption> kHTTPOptions{{"hoInProcessAuth", hoInProcessAuth},
                                             {"hoKeepOrigProtocol", hoKeepOrigProtocol},
                                             {"hoForceEncodeParams", hoForceEncodeParams}};

}  // namespace

// The reader looks up the whole dotted name, so "SSLOptions.Mode" must be spelled here exactly as
// a form writes it; the lambda is what reaches into the nested object. Settings are applied in the
// order the description gives them, not in the order of this table.
TPublishedClass PublishedTlsHandler() {
    return PublishedClass<THandler>(
        "TKoSSLIOHandlerSocketOpenSSL",
        {
            EnumSetting<THandler, TKoMaxLineAction>(
                "MaxLineAction", kMaxLineActions,
                [](THandler& h, TKoMaxLineAction v) { h.SetMaxLineAction(v); }),
            IntegerSetting<THandler>("Port", [](THandler& h, int v) { h.SetPort(v); }),
            IntegerSetting<THandler>("DefaultPort",
                                     [](THandler& h, int v) { h.SetDefaultPort(v); }),
            EnumSetting<THandler, TKoSSLVersion>(
                "SSLOptions.Method", kSSLVersions,
                [](THandler& h, TKoSSLVersion v) { h.SSLOptions()->SetMethod(v); }),
            EnumSetting<THandler, TKoSSLMode>(
                "SSLOptions.Mode", kSSLModes,
                [](THandler& h, TKoSSLMode v) { h.SSLOptions()->SetMode(v); }),
            SetSetting<THandler, TKoSSLVerifyMode>(
                "SSLOptions.VerifyMode", kSSLVerifyModes,
                [](THandler& h, TKoSSLVerifyModeSet v) { h.SSLOptions()->SetVerifyMode(v); }),
            IntegerSetting<THandler>("SSLOptions.VerifyDepth",
                                     [](THandler& h, int v) { h.SSLOptions()->SetVerifyDepth(v); }),
        });
}

// These values land on the client placed on the form. TForm1::Button2Click makes a new client for
// each press and copies nothing from that one. Request.ContentLength takes 64 bits, as the
// parser's numbers do, so 3000000000 fits; the proxy port goes through an int.
TPublishedClass PublishedHTTPClient() {
    return PublishedClass<TKoHTTP>(
        "TKoHTTP",
        {
            BooleanSetting<TKoHTTP>("AllowCookies",
                                    [](TKoHTTP& h, bool v) { h.SetAllowCookies(v); }),
            BooleanSetting<TKoHTTP>(
                "ProxyParams.BasicAuthentication",
                [](TKoHTTP& h, bool v) { h.ProxyParams()->SetBasicAuthentication(v); }),
            IntegerSetting<TKoHTTP>("ProxyParams.ProxyPort",
                                    [](TKoHTTP& h, int v) { h.ProxyParams()->SetProxyPort(v); }),
            Int64Setting<TKoHTTP>(
                "Request.ContentLength",
                [](TKoHTTP& h, std::int64_t v) { h.Request()->SetContentLength(v); }),
            TextSetting<TKoHTTP>(
                "Request.Accept",
                [](TKoHTTP& h, const std::string& v) { h.Request()->SetAccept(v); }),
            BooleanSetting<TKoHTTP>(
                "Request.BasicAuthentication",
                [](TKoHTTP& h, bool v) { h.Request()->SetBasicAuthentication(v); }),
            TextSetting<TKoHTTP>(
                "Request.UserAgent",
                [](TKoHTTP& h, const std::string& v) { h.Request()->SetUserAgent(v); }),
            SetSetting<TKoHTTP, TKoHTTPOption>(
                "HTTPOptions", kHTTPOptions,
                [](TKoHTTP& h, TKoHTTPOptions v) { h.SetHTTPOptions(v); }),
        });
}

}  // namespace ko
