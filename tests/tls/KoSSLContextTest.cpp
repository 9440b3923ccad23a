// The TLS context without a connection: the method it picks, how building it fails (class and
// message) for each bad setting, the suites and the verification it hands the library, and the
// password callback. What the library was given is read back through a few of its getters that
// the binding has no use for, looked up here in the same loaded library.
#include "ko/tls/KoSSLContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/platform/DynamicLibrary.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"
#include "ko/tls/KoSSLPinnedKey.h"
#include "ko/tls/KoSSLSocket.h"
#include "support/FailureOf.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::TestPki;

/// The owner the context's callbacks ask: a fixed password (or a failure), and the events it
/// says it wants.
class TestOwner : public TKoSSLEventTarget {
public:
    // AskPassword hands this text over as it stands. Tests set it before building a context or
    // calling the password callback, because that is when the owner is asked.
    std::string Password;
    // Makes AskPassword raise instead of answering. The call is still counted and the lock still
    // probed, since both happen before the raise.
    bool FailsToAnswer = false;
    // This flag and PeerCheck are what the two Wants methods answer. Tests set them before
    // FillFrom, after which the context's own WantsStatusInfo and WantsPeerCheck are expected to
    // match.
    bool StatusInfo = false;
    bool PeerCheck = false;
    /// Set while AskPassword runs: whether another thread could take the password lock.
    bool LockFreeDuringAsk = true;
    // Counted on entry, so a call that ends in an exception is included.
    int Asked = 0;

    void ReportStatusInfo(const std::string&) override {}
    void AskPassword(std::string& VPassword) override {
        ++Asked;
        // The try is made on a fresh thread because the question is whether others are kept out; a
        // lock that lets its holder in again would tell the calling thread nothing. The join makes
        // the result ready before AskPassword goes on.
        std::thread([this] {
            LockFreeDuringAsk = ossl::PasswordLock().TryAcquire();
            // A try that succeeds has taken the lock, so the same thread gives it back; otherwise
            // the probe itself would leave it held.
            if (LockFreeDuringAsk) ossl::PasswordLock().Release();
        }).join();
        if (FailsToAnswer) EKoException::RaiseNew("the owner has no password to give");
        VPassword = Password;
    }
    // Passes the library's verdict on unchanged, so this owner neither accepts nor refuses a
    // certificate by itself.
    bool CheckPeer(TKoX509*, bool AOk) override { return AOk; }
    bool WantsStatusInfo() const override { return StatusInfo; }
    bool WantsPeerCheck() const override { return PeerCheck; }
};

/// The library's getters for what a context holds, from the library the binding loaded.
struct TContextReader {
    // These pointers are filled by name and cast, so the compiler cannot check them against the
    // library. Each declared signature has to match the real function.
    int (*VerifyMode)(const ossl::SSL_CTX*);
    int (*VerifyDepth)(const ossl::SSL_CTX*);
    ossl::TVerifyCallback (*VerifyCallback)(const ossl::SSL_CTX*);
    ossl::TInfoCallback (*InfoCallback)(ossl::SSL_CTX*);
    // The returned stack belongs to the context: it must not be freed, and it is usable only while
    // that context lives.
    const void* (*Ciphers)(const ossl::SSL_CTX*);  // a STACK_OF(SSL_CIPHER)
    int (*Count)(const void*);
    const ossl::SSL_CIPHER* (*Item)(const void*, int);

    // The lookup runs on first use and its result is shared by later calls. If Load throws, the
    // static stays uninitialised and the next call tries again.
    static const TContextReader& Get() {
        static const TContextReader reader = Load();
        return reader;
    }

private:
    static TContextReader Load() {
        // The names come from the binding, so loading them again yields the library that created
        // the contexts. A getter from another copy could read an SSL_CTX with a different layout.
        const ossl::TKoTlsLibraryNames names = ossl::TlsLibraryNames();
        const TLibraryHandle ssl = LoadDynamicLibrary(names.Ssl);
        const TLibraryHandle crypto = LoadDynamicLibrary(names.Crypto);
        TContextReader reader{};
        Find(reader.VerifyMode, ssl, "SSL_CTX_get_verify_mode");
        Find(reader.VerifyDepth, ssl, "SSL_CTX_get_verify_depth");
        Find(reader.VerifyCallback, ssl, "SSL_CTX_get_verify_callback");
        Find(reader.InfoCallback, ssl, "SSL_CTX_get_info_callback");
        Find(reader.Ciphers, ssl, "SSL_CTX_get_ciphers");
        // Stack functions are exported by the crypto library, not the SSL one, hence the second
        // handle.
        Find(reader.Count, crypto, "OPENSSL_sk_num");
        Find(reader.Item, crypto, "OPENSSL_sk_value");
        return reader;  // the libraries stay loaded: the binding holds them too
    }
    // TFunction is deduced from the field passed in, so the export is cast to exactly the type
    // that field declares.
    template <class TFunction>
    static void Find(TFunction& AFunction, TLibraryHandle ALibrary, const char* AName) {
        void* found = FindExport(ALibrary, AName);
        // Failing here with the export's name is clearer than a crash later, when a test would
        // call through a null pointer.
        if (found == nullptr) throw std::runtime_error(std::string("the library lacks ") + AName);
        AFunction = reinterpret_cast<TFunction>(found);
    }
};

using test::FailureOf;

// Fixture for the tests that need certificate files or the shared Owner. GoogleTest makes a new
// fixture object for each test, so Owner's password, flags and counter start from their defaults
// every time. The two TlsContextMethod tests do without it and so run even where the test
// certificates are unavailable.
class TlsContext : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so a machine that cannot
        // make the certificates reports skips with the reason, not failures.
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }

    /// A test certificate's path; "" stays "" (the setting unset).
    static std::string Pki(const std::string& AName) {
        // An empty name bypasses Path, so that a case leaving a file out does not hand the context
        // a path.
        return AName.empty() ? "" : TestPki::Path(AName);
    }

    /// Fills AContext from AOptions with Owner and builds it for ARole; how that ended.
    std::string Build(TKoSSLContext& AContext, const TKoSSLOptions& AOptions,
                      TKoSSLContextRole ARole) {
        // Filling stays outside FailureOf, so the returned text describes the build alone: "" when
        // it succeeded, otherwise "Class: message", as the expected strings in the cases are
        // written.
        AContext.FillFrom(AOptions, &Owner);
        return FailureOf([&] { AContext.BuildContext(ARole); });
    }

    /// One description line per suite a built context offers ("NAME VERSION Kx= Au= Enc= Mac=").
    static std::vector<std::string> OfferedSuites(const TKoSSLContext& AContext) {
        const TContextReader& reader = TContextReader::Get();
        const void* suites = reader.Ciphers(AContext.LibraryContext());
        std::vector<std::string> lines;
        // A null stack gives an empty list; the null check comes first so that Count is not called
        // on it.
        for (int i = 0; suites != nullptr && i < reader.Count(suites); ++i) {
            // SSL_CIPHER_description writes into the caller's buffer and needs at least 128 bytes
            // for a line.
            char line[256] = {};
            ossl::Api().SSL_CIPHER_description(reader.Item(suites, i), line, sizeof line);
            // Copied into a string because the buffer is reused for the next suite and callers
            // read the lines after the context is gone.
            lines.push_back(line);
        }
        return lines;
    }

    // Contexts are given this object's address, so it has to outlive them. It does, because the
    // contexts are locals of the test bodies and the fixture is destroyed after the body ends.
    TestOwner Owner;
};

TEST(TlsContextMethod, EachModeGetsTheMethodOfItsRoleWhateverTheVersion) {
    TKoSSLContext context;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    struct Case {
        TKoSSLMode Mode;
        const ossl::SSL_METHOD* Method;
    };
    const Case cases[] = {
        {sslmClient, api.TLS_client_method()},
        {sslmServer, api.TLS_server_method()},
        {sslmBoth, api.TLS_method()},
    };
    for (const Case& c : cases) {
        // Three modes times four versions make twelve fills of one context, and the version must
        // not change the outcome in any of them.
        for (TKoSSLVersion version : {sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.Mode << ", version " << version);
            TKoSSLOptions options;
            options.SetMode(c.Mode);
            options.SetMethod(version);
            context.FillFrom(options, nullptr);
            // Comparing pointers is enough: each of the library's method functions returns the
            // address of one constant table.
            EXPECT_EQ(context.ChooseMethod(), c.Method);
        }
    }
}

TEST(TlsContextMethod, NoModeOrAnUnknownVersionIsRefused) {
    const std::string noMode = "EKoOSSLModeNotSet: Mode has not been set.";
    const std::string noMethod = "EKoOSSLGetMethodError: Error geting SSL method.";
    // One above sslvTLSv1, a value the enumeration does not name, so it needs the cast. The last
    // case tries the other side with -1.
    const auto unknown = static_cast<TKoSSLVersion>(sslvTLSv1 + 1);
    // A build gives an unassigned mode its role first, so only the version can fail it.
    struct Case {
        TKoSSLMode Mode;
        TKoSSLVersion Version;
        // Chosen is how ChooseMethod ends on a freshly filled context, and Built how a client
        // build ends after it. In the first case choosing fails for want of a mode, yet the build
        // succeeds because it takes the client role.
        std::string Chosen, Built;
    };
    const Case cases[] = {
        {sslmUnassigned, sslvTLSv1, noMode, ""},
        {sslmUnassigned, unknown, noMode, noMethod},  // the mode is looked at first
        {sslmClient, unknown, noMethod, noMethod},
        {sslmServer, static_cast<TKoSSLVersion>(-1), noMethod, noMethod},
    };
    TKoSSLContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << ", version " << c.Version);
        TKoSSLOptions options;
        options.SetMode(c.Mode);
        options.SetMethod(c.Version);
        // Filling again in each turn matters: the first case's build turns the unassigned mode
        // into the client's, and the second case needs it unassigned once more.
        context.FillFrom(options, nullptr);
        // ChooseMethod has to be tried before the build, because the build assigns the missing
        // mode and the noMode failure could then no longer be seen.
        EXPECT_EQ(FailureOf([&] { context.ChooseMethod(); }), c.Chosen);
        EXPECT_EQ(FailureOf([&] { context.BuildContext(ctxClient); }), c.Built);
    }
}

TEST_F(TlsContext, AnUnassignedModeTakesTheRoleTheContextIsBuiltFor) {
    struct Case {
        TKoSSLMode Mode;
        TKoSSLContextRole Role;
        TKoSSLMode Built;
    };
    // Only an unassigned mode gives way to the role. In the last case a client mode built for the
    // server role stays sslmClient.
    const Case cases[] = {
        {sslmUnassigned, ctxClient, sslmClient},
        {sslmUnassigned, ctxServer, sslmServer},
        {sslmBoth, ctxClient, sslmBoth},
        {sslmClient, ctxServer, sslmClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << ", role " << c.Role);
        TKoSSLOptions options;
        options.SetMode(c.Mode);
        TKoSSLContext context;
        ASSERT_EQ(Build(context, options, c.Role), "");
        EXPECT_EQ(context.Mode(), c.Built);
    }
}

TEST_F(TlsContext, FillingCopiesTheSettingsAndNotesTheEventsTheOwnerWants) {
    // Nothing is built in this test, so roots.pem need not exist.
    TKoSSLOptions options;
    options.SetRootCertFile("roots.pem");
    options.SetCipherList("HIGH");
    options.SetVerifyDepth(3);
    options.SetVerifyMode({sslvrfPeer});
    for (bool statusInfo : {false, true}) {
        for (bool peerCheck : {false, true}) {
            SCOPED_TRACE(testing::Message() << statusInfo << peerCheck);
            Owner.StatusInfo = statusInfo;
            Owner.PeerCheck = peerCheck;
            TKoSSLContext context;
            context.FillFrom(options, &Owner);
            EXPECT_TRUE(context.Settings() == options);
            EXPECT_EQ(context.OwnerHandler(), &Owner);
            EXPECT_EQ(context.WantsStatusInfo(), statusInfo);
            EXPECT_EQ(context.WantsPeerCheck(), peerCheck);
        }
    }
    // The owner now wants both events but is not passed to the fill, so the two false answers show
    // that without an owner no event is wanted.
    Owner.StatusInfo = Owner.PeerCheck = true;
    TKoSSLContext context;
    context.FillFrom(options, nullptr);
    EXPECT_FALSE(context.WantsStatusInfo());
    EXPECT_FALSE(context.WantsPeerCheck());
}

TEST_F(TlsContext, EachBadSettingFailsTheBuildWithItsOwnClassAndMessage) {
    const std::string root = "EKoOSSLLoadingRootCertError: Could not load root certificate.";
    const std::string cert = "EKoOSSLLoadingCertError: Could not load certificate.";
    const std::string key = "EKoOSSLLoadingKeyError: Could not load key, check password.";
    const std::string cipher = "EKoOSSLSettingCipherError: SetCipher failed.";
    struct Case {
        const char* What;
        TKoSSLContextRole Role;
        // The first three are certificate names that go through Pki, Password goes to Owner, and
        // Ciphers is used as written.
        std::string Root, Cert, Key, Password, Ciphers;
        std::string Expected;
    };
    // The first ten cases must fail and the last five must build. The wrong password "kopas" is
    // the right one without its last letter. The case with two faults really holds three, a
    // missing root, a key of another certificate and an unknown cipher, and expects the root's
    // message, which fixes the order of the steps.
    const Case cases[] = {
        {"a root file that is not there", ctxClient, "no-such-ca.pem", "", "", "", "", root},
        {"a root file without certificates", ctxClient, "client-encrypted.pass", "", "", "", "",
         root},
        {"a certificate that is not there", ctxServer, "", "no-such.pem", "", "", "", cert},
        {"a key given as the certificate", ctxServer, "", "server.key", "", "", "", cert},
        {"a key that is not there", ctxServer, "", "server.pem", "no-such.key", "", "", key},
        {"another certificate's key", ctxServer, "", "server.pem", "client.key", "", "", key},
        {"an encrypted key without a password", ctxClient, "", "client.pem", "client-encrypted.key",
         "", "", key},
        {"an encrypted key with a wrong password", ctxClient, "", "client.pem",
         "client-encrypted.key", "kopas", "", key},
        {"a cipher list the library does not know", ctxClient, "", "", "", "", "NO-SUCH-CIPHER",
         cipher},
        {"two faults: the first step's is told", ctxServer, "no-such-ca.pem", "server.pem",
         "client.key", "", "NO-SUCH-CIPHER", root},

        {"no settings at all", ctxClient, "", "", "", "", "", ""},
        {"a server's certificate and key", ctxServer, "ca.pem", "server.pem", "server.key", "", "",
         ""},
        {"a certificate followed by its intermediate", ctxServer, "", "chained-full.pem",
         "chained.key", "", "", ""},
        {"an encrypted key with its password", ctxClient, "ca.pem", "client.pem",
         "client-encrypted.key", "kopass", "", ""},
        {"a cipher list of one suite", ctxClient, "", "", "", "", "ECDHE-RSA-AES128-GCM-SHA256",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TKoSSLOptions options;
        options.SetRootCertFile(Pki(c.Root));
        options.SetCertFile(Pki(c.Cert));
        options.SetKeyFile(Pki(c.Key));
        options.SetCipherList(c.Ciphers);
        // Set before Build, since an encrypted key is opened during the build and that is when the
        // password is needed.
        Owner.Password = c.Password;
        TKoSSLContext context;
        EXPECT_EQ(Build(context, options, c.Role), c.Expected);
        if (c.Expected.empty()) {
            EXPECT_NE(context.LibraryContext(), nullptr);
        }
    }
}

TEST_F(TlsContext, AFolderOfTrustedRootsIsTakenBesideTheRootFile) {
    TKoSSLOptions options;
    options.SetRootCertFile(Pki("ca.pem"));
    options.SetVerifyDirs(TestPki::Folder());
    TKoSSLContext context;
    // The same context object is used for both builds, first as client and then as server, without
    // being released in between.
    EXPECT_EQ(Build(context, options, ctxClient), "");
    // Built again, the context replaces the first library context.
    EXPECT_EQ(Build(context, options, ctxServer), "");
    EXPECT_NE(context.LibraryContext(), nullptr);
    context.ReleaseContext();
    EXPECT_EQ(context.LibraryContext(), nullptr);
}

/// The key length of a description line's cipher ("Enc=AESGCM(256)" gives 256; 0 when none).
int KeyBits(const std::string& ALine) {
    // In "Kx=ECDH Au=RSA Enc=AESGCM(256) Mac=AEAD" the search for the bracket starts at Enc=, so a
    // bracket in an earlier field is not mistaken for the cipher's.
    const std::size_t field = ALine.find("Enc=");
    // When Enc= is absent, field is npos and a find starting there returns npos too, so searching
    // before the check does no harm.
    const std::size_t open = ALine.find('(', field);
    if (field == std::string::npos || open == std::string::npos) return 0;
    // atoi stops at the closing bracket, so "256) Mac=AEAD" gives 256.
    return std::atoi(ALine.c_str() + open + 1);
}

/// The suites of ASuites that a connection must not agree to, each with the reason.
std::vector<std::string> WeakSuites(const std::vector<std::string>& ASuites) {
    // Marks are needed beside the length check because RC4(128) and 3DES(168) both reach 128 bits.
    // "Enc=DES" does not match "Enc=3DES", so each has its own entry.
    const char* weakMarks[] = {"Au=None",  "Enc=None", "Enc=RC4", "Enc=DES",
                               "Enc=3DES", "Mac=MD5",  "export",  "EXP-"};
    std::vector<std::string> weak;
    for (const std::string& line : ASuites) {
        for (const char* mark : weakMarks)
            if (line.find(mark) != std::string::npos) weak.push_back(mark + (": " + line));
        // KeyBits gives 0 for a line without a key length, so an Enc=None suite is listed twice:
        // once for its mark and once here.
        if (KeyBits(line) < 128) weak.push_back("short key: " + line);
    }
    return weak;
}

TEST_F(TlsContext, TheDefaultCipherListOffersNoAnonymousNullExportRc4LowOrMd5Suite) {
    auto suitesOf = [this](const std::string& ACipherList) {
        TKoSSLOptions options;
        options.SetCipherList(ACipherList);
        TKoSSLContext context;
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // lambda that returns the suites.
        EXPECT_EQ(Build(context, options, ctxClient), "") << ACipherList;
        return OfferedSuites(context);
    };
    const std::vector<std::string> offered = suitesOf("");
    // An empty list would pass the WeakSuites check below without proving anything.
    ASSERT_FALSE(offered.empty());
    // Vectors compare element by element, so the order of preference has to agree as well as the
    // set of suites.
    EXPECT_EQ(offered, suitesOf(DefaultCipherList));
    EXPECT_EQ(WeakSuites(offered), std::vector<std::string>{});
    // The same look sees the weak suites of a list that allows them.
    EXPECT_NE(WeakSuites(suitesOf("HIGH")), std::vector<std::string>{});
    // aNULL selects suites without authentication and eNULL those without encryption, so this list
    // aims at the Au=None and Enc=None marks.
    EXPECT_NE(WeakSuites(suitesOf("aNULL:eNULL")), std::vector<std::string>{});
}

/// The TLS 1.3 suites among a context's suites, by name.
std::vector<std::string> Tls13SuiteNames(const std::vector<std::string>& ASuites) {
    std::vector<std::string> names;
    // The spaces around the version make it match as a whole field. From "TLS_AES_128_GCM_SHA256
    // TLSv1.3 Kx=any" the text before the first space is kept, which is the suite's name.
    for (const std::string& line : ASuites)
        if (line.find(" TLSv1.3 ") != std::string::npos)
            names.push_back(line.substr(0, line.find(' ')));
    return names;
}

// The bounds a built context holds are read back with the library's own getters
// (SSL_CTRL_GET_MIN_PROTO_VERSION and _MAX_, 130 and 131): 0 is the library's own bound.
TEST_F(TlsContext, VersionBoundsAndTls13SuitesReachTheLibraryOrFailTheBuild) {
    const std::string versions = "EKoOSSLSettingVersionError: Could not set the TLS versions: ";
    // This comes out as 7 in the expected message, tlsvTLSv1_3 being 2.
    const auto unknown = static_cast<TKoTLSVersion>(tlsvTLSv1_3 + 5);
    struct Case {
        TKoTLSVersion Minimum, Maximum;
        std::string Suites;
        std::string Expected;
        // Protocol versions in the library's numbering: 0x0303 is TLS 1.2 and 0x0304 is TLS 1.3.
        long HeldMinimum, HeldMaximum;
        std::vector<std::string> Tls13Suites;  // empty: the library's own, three or more
    };
    const Case cases[] = {
        {tlsvDefault, tlsvDefault, "", "", 0, 0, {}},
        {tlsvTLSv1_3, tlsvDefault, "", "", 0x0304, 0, {}},
        {tlsvDefault, tlsvTLSv1_2, "", "", 0, 0x0303, {}},
        {tlsvTLSv1_2, tlsvTLSv1_2, "", "", 0x0303, 0x0303, {}},
        {tlsvTLSv1_2, tlsvTLSv1_3, "", "", 0x0303, 0x0304, {}},
        {tlsvDefault, tlsvDefault, "TLS_AES_128_GCM_SHA256", "", 0, 0, {"TLS_AES_128_GCM_SHA256"}},
        // Names the library does not know are skipped; only a text of none is refused.
        {tlsvDefault,
         tlsvDefault,
         "NO_SUCH_SUITE:TLS_CHACHA20_POLY1305_SHA256",
         "",
         0,
         0,
         {"TLS_CHACHA20_POLY1305_SHA256"}},
        {tlsvDefault,
         tlsvDefault,
         "NO_SUCH_SUITE",
         "EKoOSSLSettingCipherSuitesError: SetCipherSuites failed.",
         0,
         0,
         {}},
        {tlsvTLSv1_3,
         tlsvTLSv1_2,
         "",
         versions + "the minimum TLSv1.3 is above the maximum TLSv1.2.",
         0,
         0,
         {}},
        {unknown, tlsvDefault, "", versions + "unknown version bound 7.", 0, 0, {}},
        {tlsvDefault,
         static_cast<TKoTLSVersion>(-1),
         "",
         versions + "unknown version bound -1.",
         0,
         0,
         {}},
    };
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Minimum << "-" << c.Maximum << " " << c.Suites);
        TKoSSLOptions options;
        options.SetMinimumVersion(c.Minimum);
        options.SetMaximumVersion(c.Maximum);
        options.SetCipherSuites(c.Suites);
        TKoSSLContext context;
        ASSERT_EQ(Build(context, options, ctxClient), c.Expected);
        // A refused case ends here, so the held bounds and suites in its row are not looked at.
        if (!c.Expected.empty()) continue;
        // The library offers these getters as macros over SSL_CTX_ctrl, not as exports, so they
        // are called by command number.
        EXPECT_EQ(api.SSL_CTX_ctrl(context.LibraryContext(), 130, 0, nullptr), c.HeldMinimum);
        EXPECT_EQ(api.SSL_CTX_ctrl(context.LibraryContext(), 131, 0, nullptr), c.HeldMaximum);
        // The list is not narrowed by the version bounds: the case with TLS 1.2 as its maximum
        // still expects three or more TLS 1.3 suites here.
        const std::vector<std::string> suites = Tls13SuiteNames(OfferedSuites(context));
        if (c.Tls13Suites.empty())
            EXPECT_GE(suites.size(), 3u);
        else
            EXPECT_EQ(suites, c.Tls13Suites);
    }
    // Refused suites are a cipher failure, as a refused list is.
    TKoSSLOptions refused;
    refused.SetCipherSuites("NO_SUCH_SUITE");
    TKoSSLContext context;
    context.FillFrom(refused, nullptr);
    // EXPECT_THROW also accepts derived classes. The table expects EKoOSSLSettingCipherSuitesError
    // by name, so this passes only while that class derives from EKoOSSLSettingCipherError, which
    // lets callers catch both with one handler.
    EXPECT_THROW(context.BuildContext(ctxClient), EKoOSSLSettingCipherError);
}

TEST_F(TlsContext, PinsThatCannotBeUsedFailTheBuildNamingWhatIsWrong) {
    const std::string pinError = "EKoOSSLPinnedKeyError: ";
    const std::string missing = Pki("no-such-key.pem");
    // A SHA-256 hash has 32 bytes, which Base64 writes as 43 characters and one "=", together the
    // 44 that the error message asks for.
    const std::string hash = "sha256//" + std::string(43, 'A') + "=";
    struct Case {
        std::string Pins;
        std::string Expected;
    };
    const Case cases[] = {
        {hash, ""},
        {hash + ";" + hash, ""},
        {"sha256//tooShort=", pinError +
                                  "Invalid pinned public key \"sha256//tooShort=\": expected "
                                  "sha256// and the Base64 of a SHA-256 hash (44 characters)."},
        {missing, pinError + "Could not read the pinned public key file " + missing + "."},
        // A certificate is no public key, though it holds one.
        {Pki("ca.pem"), pinError + "The pinned public key file " + Pki("ca.pem") +
                            " holds no public key (PEM \"PUBLIC KEY\" or DER)."},
        {Pki("server.key"), pinError + "The pinned public key file " + Pki("server.key") +
                                " holds no public key (PEM \"PUBLIC KEY\" or DER)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pins);
        TKoSSLOptions options;
        options.SetPinnedPublicKey(c.Pins);
        TKoSSLContext context;
        EXPECT_EQ(Build(context, options, ctxClient), c.Expected);
        // Pins are separated by semicolons, so their number is the separators plus one:
        // "hash;hash" gives 2, and the repeated hash is expected to be kept, not merged.
        const auto pins =
            static_cast<std::size_t>(std::count(c.Pins.begin(), c.Pins.end(), ';')) + 1;
        // After a failed build no hashes may remain, not even those of pins read before the bad
        // one.
        EXPECT_EQ(context.PinnedKeyHashes().size(), c.Expected.empty() ? pins : 0u);
        // A server checks no pins, so it never reads them.
        TKoSSLContext server;
        // Run for the malformed and missing pins too, so a server build succeeds with the same
        // options that fail a client.
        EXPECT_EQ(Build(server, options, ctxServer), "");
        EXPECT_TRUE(server.PinnedKeyHashes().empty());
    }
}

TEST_F(TlsContext, AClientAlwaysVerifiesTheServerAndAServerOnlyWhenAsked) {
    const TContextReader& reader = TContextReader::Get();
    int libraryDepth = 0;
    {
        // A server context with default options shows the library's own depth, which differs
        // between libraries and so is measured, not written down.
        TKoSSLContext plain;
        ASSERT_EQ(Build(plain, TKoSSLOptions{}, ctxServer), "");
        libraryDepth = reader.VerifyDepth(plain.LibraryContext());
    }
    // Held in the library's callback types, so a callback whose signature drifts stops compiling
    // here, and the comparisons below are between pointers of one type.
    const ossl::TVerifyCallback sessionCheck = &SessionVerifyCallback;
    const ossl::TInfoCallback sessionStatus = &SessionStatusCallback;
    struct Case {
        TKoSSLContextRole Role;
        TKoSSLVerifyModeSet VerifyMode;
        int Depth;
        bool PeerCheck, StatusInfo;
        int ExpectedMode, ExpectedDepth;
    };
    const int kept = -100;  // stands for the library's own depth, left as it was
    // Clients get VerifyPeer even when their set is empty or holds only sslvrfFailIfNoPeerCert,
    // while a server with an empty set gets VerifyNone. A Depth of 0 means the depth was not set.
    const Case cases[] = {
        {ctxClient, {}, 0, false, false, ossl::VerifyPeer, kept},
        {ctxClient,
         {sslvrfFailIfNoPeerCert},
         4,
         true,
         false,
         ossl::VerifyPeer | ossl::VerifyFailIfNoPeerCert,
         4},
        {ctxClient,
         {sslvrfPeer, sslvrfClientOnce},
         0,
         false,
         true,
         ossl::VerifyPeer | ossl::VerifyClientOnce,
         kept},
        {ctxServer, {}, 0, true, true, ossl::VerifyNone, kept},
        {ctxServer,
         {sslvrfPeer, sslvrfFailIfNoPeerCert},
         2,
         true,
         false,
         ossl::VerifyPeer | ossl::VerifyFailIfNoPeerCert,
         2},
        {ctxServer,
         {sslvrfPeer, sslvrfClientOnce},
         0,
         false,
         false,
         ossl::VerifyPeer | ossl::VerifyClientOnce,
         kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "role " << c.Role << ", mode " << c.ExpectedMode << ", depth " << c.Depth);
        TKoSSLOptions options;
        options.SetVerifyMode(c.VerifyMode);
        options.SetVerifyDepth(c.Depth);
        Owner.PeerCheck = c.PeerCheck;
        Owner.StatusInfo = c.StatusInfo;
        TKoSSLContext context;
        ASSERT_EQ(Build(context, options, c.Role), "");
        ossl::SSL_CTX* built = context.LibraryContext();
        EXPECT_EQ(reader.VerifyMode(built), c.ExpectedMode);
        EXPECT_EQ(reader.VerifyDepth(built),
                  c.ExpectedDepth == kept ? libraryDepth : c.ExpectedDepth);
        // The peer check is only asked for by a context that checks and has an owner wanting it.
        const bool checks = c.ExpectedMode != ossl::VerifyNone && c.PeerCheck;
        EXPECT_EQ(reader.VerifyCallback(built), checks ? sessionCheck : nullptr);
        // Status reporting depends on the owner's wish alone, so that same fourth case still gets
        // its info callback.
        EXPECT_EQ(reader.InfoCallback(built), c.StatusInfo ? sessionStatus : nullptr);
    }
}

/// A buffer with guard bytes after the part the callback is given.
struct GuardedBuffer {
    // None of the test passwords contains this character, so password text or a NUL written too
    // far changes a guard byte and is noticed.
    static constexpr char Guard = '\x5A';
    static constexpr int GuardLength = 16;

    // The usable part is filled with Guard as well, so a terminating NUL found in it must have
    // been written by the callback.
    explicit GuardedBuffer(int ASize) : Size(ASize), Bytes(ASize + GuardLength, Guard) {}
    char* Data() { return Bytes.data(); }
    bool GuardsIntact() const {
        // With a Size of 6 this looks at bytes 6 to 21, the sixteen behind the part the callback
        // may use.
        for (std::size_t i = static_cast<std::size_t>(Size); i < Bytes.size(); ++i)
            if (Bytes[i] != Guard) return false;
        return true;
    }

    int Size;
    std::vector<char> Bytes;
};

TEST_F(TlsContext, ThePasswordIsCutToTheBufferAndAlwaysEndsInANul) {
    const std::string longPassword(300, 'p');
    struct Case {
        std::string Password;
        int Size;
        std::string Expected;
    };
    // One byte is kept for the NUL: "kopass" just fits in 7, becomes "kopas" in 6, and leaves only
    // the NUL in 1. The 300 characters are cut to 255 for a buffer of 256.
    const Case cases[] = {
        {"kopass", 64, "kopass"},
        {"kopass", 7, "kopass"},
        {"kopass", 6, "kopas"},
        {"kopass", 2, "k"},
        {"kopass", 1, ""},
        {"", 16, ""},
        {longPassword, 256, longPassword.substr(0, 255)},
    };
    TKoSSLContext context;
    context.FillFrom(TKoSSLOptions{}, &Owner);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Password.size() << " characters into " << c.Size);
        Owner.Password = c.Password;
        GuardedBuffer buffer(c.Size);
        // Called the way the library would call it: buffer, size, the read or write flag, then the
        // user data, which has to be the context's address.
        const int count = PasswordCallback(buffer.Data(), c.Size, 0, &context);
        // The count leaves out the terminating NUL.
        EXPECT_EQ(count, static_cast<int>(c.Expected.size()));
        EXPECT_EQ(std::string(buffer.Data()), c.Expected);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_F(TlsContext, NoBufferNoOwnerOrAFailingOwnerGiveAnEmptyPassword) {
    Owner.Password = "kopass";
    TKoSSLContext context;
    context.FillFrom(TKoSSLOptions{}, &Owner);
    for (int size : {0, -1}) {
        // No byte here is usable, so even a lone NUL would damage the guards. The size is given to
        // the callback separately, because a buffer of -1 bytes cannot be made.
        GuardedBuffer buffer(0);
        EXPECT_EQ(PasswordCallback(buffer.Data(), size, 0, &context), 0) << size;
        EXPECT_TRUE(buffer.GuardsIntact()) << size;
    }
    EXPECT_EQ(PasswordCallback(nullptr, 16, 0, &context), 0);

    TKoSSLContext ownerless;
    ownerless.FillFrom(TKoSSLOptions{}, nullptr);
    // Without an owner, or without a context at all, the callback still has a usable buffer and
    // must leave an empty, terminated text in it.
    for (void* asking : {static_cast<void*>(&ownerless), static_cast<void*>(nullptr)}) {
        GuardedBuffer buffer(16);
        EXPECT_EQ(PasswordCallback(buffer.Data(), 16, 0, asking), 0);
        EXPECT_EQ(std::string(buffer.Data()), "");
    }

    Owner.FailsToAnswer = true;
    // Reset so that the count checked at the end covers just the failing call.
    Owner.Asked = 0;
    GuardedBuffer buffer(16);
    int count = -1;
    // The callback is called from C code, which an exception must not pass through, so the owner's
    // failure has to become an empty password. Starting count at -1 shows that the 0 came from the
    // callback.
    EXPECT_NO_THROW(count = PasswordCallback(buffer.Data(), 16, 0, &context));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::string(buffer.Data()), "");
    // Proves the owner was reached, so the empty password comes from its failure and not from a
    // skipped question.
    EXPECT_EQ(Owner.Asked, 1);
}

TEST_F(TlsContext, TheOwnerIsAskedUnderThePasswordLock) {
    Owner.Password = "kopass";
    TKoSSLContext context;
    context.FillFrom(TKoSSLOptions{}, &Owner);
    char buffer[16];
    ASSERT_EQ(PasswordCallback(buffer, sizeof buffer, 0, &context), 6);
    EXPECT_EQ(Owner.Asked, 1);
    // The flag starts as true, so false can only have been set by AskPassword's probe finding the
    // lock held.
    EXPECT_FALSE(Owner.LockFreeDuringAsk);
}

}  // namespace
}  // namespace ko
