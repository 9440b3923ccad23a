// The TLS options: the trusted roots, the client certificate and its key, the versions and the
// ciphers, the check of the server's certificate and the pinning of its public key.
#include "KofetchOptionTable.h"
#include "ko/tls/KoSSLPinnedKey.h"

namespace ko::kofetch {

namespace {

void SetCertificate(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    std::optional<std::string> password;
    SplitCertificateArgument(AValue, AOptions.CertFile, password);
    // -E's password and --pass set the same thing: the later one counts, as in curl.
    if (password) AOptions.KeyPassword = password;
}

// curl's --tlsv1, --tlsv1.0 and --tlsv1.1 ask for no minimum above the library's own (TLS 1.2),
// so they undo an earlier --tlsv1.2 or --tlsv1.3, as a later version option does in curl.
void SetLibraryMinimum(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AOptions.TlsMin.clear();
}

void SetMinimumTls12(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AOptions.TlsMin = "1.2";
}

void SetMinimumTls13(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AOptions.TlsMin = "1.3";
}

void SetTlsMaximum(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    if (AValue != "1.2" && AValue != "1.3" && AValue != "default")
        RaiseUsage(AName + " needs 1.2, 1.3 or default, not \"" + AValue + "\"");
    AOptions.TlsMax = AValue == "default" ? "" : AValue;
}

void SetTls13Ciphers(TKofetchOptions& AOptions, const std::string& AName,
                     const std::string& AValue) {
    // Which names OpenSSL knows is its to say, once the connection is made; an empty list
    // would only turn TLS 1.3 off, which --tls-max 1.2 says plainly.
    if (AValue.empty()) RaiseUsage(AName + " needs at least one TLS 1.3 cipher suite");
    AOptions.Tls13Ciphers = AValue;
}

// A hash list is checked here, so a typing mistake stops the run before anything is sent; a
// key file is read when a connection needs it, as curl does.
void SetPinnedPublicKey(TKofetchOptions& AOptions, const std::string& AName,
                        const std::string& AValue) {
    if (AValue.empty()) RaiseUsage(AName + " needs sha256// hashes or a public key file");
    try {
        if (IsPinnedKeyHashList(AValue)) ParsePinnedKeyHashes(AValue);
    } catch (const EKoOSSLPinnedKeyError& failure) {
        RaiseUsage(AName + ": " + failure.Message());
    }
    AOptions.PinnedPublicKey = AValue;
}

const TOptionEntry Entries[] = {
    {0, "--cacert", "FILE", hsTls,
     "trust the CA certificates in FILE (PEM) when checking the server's certificate, in place "
     "of the system's CA bundle file (OpenSSL's default file, or the one SSL_CERT_FILE names), "
     "which is then not read. The system's hashed CA folder (OpenSSL's default, or the one "
     "SSL_CERT_DIR names) stays in use beside FILE, a root read from it only when a chain asks "
     "for it: curl on Debian does the same, keeping /etc/ssl/certs beside --cacert",
     SetText<&TKofetchOptions::CaCertFile>},
    {0, "--capath", "DIR", hsTls,
     "also trust the CA certificates in DIR, a folder in OpenSSL's hashed layout (made with "
     "\"openssl rehash DIR\")",
     SetText<&TKofetchOptions::CaPath>},
    {'E', "--cert", "FILE[:PASSWORD]", hsTls,
     "present the client certificate in FILE (PEM; intermediates may follow it); without --key "
     "its private key is read from FILE too. Write a \":\" of the file name as \"\\:\" (on "
     "Windows, not that of a leading drive letter such as C:\\) and a "
     "\"\\\" as \"\\\\\"; PASSWORD is the key's pass phrase, as with --pass (the later of the two "
     "counts)",
     SetCertificate},
    {0, "--key", "FILE", hsTls,
     "the private key of the -E certificate (PEM, encrypted or not); without -E it is not used",
     SetText<&TKofetchOptions::KeyFile>},
    {0, "--pass", "PHRASE", hsTls,
     "the pass phrase of an encrypted key. Without it kofetch asks for it on the terminal (once "
     "per run, not echoed); without a terminal there is no pass phrase and the key cannot be "
     "loaded (exit code 58)",
     SetOptionalText<&TKofetchOptions::KeyPassword>},
    {0, "--ciphers", "LIST", hsTls,
     "OpenSSL's cipher list for TLS 1.2 and older, e.g. \"ECDHE-RSA-AES128-GCM-SHA256\" "
     "(default \"HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!LOW:!MD5\"); TLS 1.3 keeps its suites",
     SetText<&TKofetchOptions::Ciphers>},
    {0, "--tls13-ciphers", "LIST", hsTls,
     "OpenSSL's TLS 1.3 cipher suites, separated by \":\", e.g. \"TLS_AES_128_GCM_SHA256\" "
     "(default: OpenSSL's own). Names OpenSSL does not know are skipped; a list of none it knows "
     "fails (exit code 59), and a server that has none of them fails the handshake (exit code "
     "35) unless both can fall back to TLS 1.2",
     SetTls13Ciphers},
    {'1', "--tlsv1", nullptr, hsTls,
     "use TLS 1.0 or newer, as curl. OpenSSL 3 here offers nothing older than TLS 1.2 by "
     "default, so this sets no minimum below the library's own; it undoes an earlier --tlsv1.2 "
     "or --tlsv1.3",
     SetLibraryMinimum},
    {0, "--tlsv1.0", nullptr, hsTls, "the same as --tlsv1", SetLibraryMinimum},
    {0, "--tlsv1.1", nullptr, hsTls,
     "use TLS 1.1 or newer: as --tlsv1, no minimum below the library's own (TLS 1.2)",
     SetLibraryMinimum},
    {0, "--tlsv1.2", nullptr, hsTls, "use TLS 1.2 or newer", SetMinimumTls12},
    {0, "--tlsv1.3", nullptr, hsTls,
     "use TLS 1.3 or newer: a server without TLS 1.3 fails the handshake (exit code 35)",
     SetMinimumTls13},
    {0, "--tls-max", "VERSION", hsTls,
     "use TLS VERSION or older: \"1.2\", \"1.3\" or \"default\" (the newest the library "
     "offers); anything else is refused (exit code 2). A server with no version in the range "
     "fails the handshake, and so does a minimum above the maximum (exit code 35)",
     SetTlsMaximum},
    {0, "--pinnedpubkey", "HASHES|FILE", hsTls,
     "accept the server only when its certificate's public key is one of these: "
     "\"sha256//BASE64\" hashes of the key (the Base64 of the SHA-256 of its DER form), "
     "separated by \";\", or a file holding the key, PEM or DER. Checked right after the "
     "handshake, with -k too, before anything is sent; -v shows the server's hash. A key that "
     "matches none, or a file that cannot be read, fails (exit code 90); a malformed hash is "
     "refused (exit code 2)",
     SetPinnedPublicKey},
    {'k', "--insecure", nullptr, hsTls,
     "accept any server certificate, also an expired, self-signed or untrusted one or one for "
     "another name, and say so on standard error: the connection is still encrypted, but to "
     "whoever answers",
     SetFlag<&TKofetchOptions::Insecure>},
};

}  // namespace

std::span<const TOptionEntry> TlsOptions() {
    return Entries;
}

}  // namespace ko::kofetch
