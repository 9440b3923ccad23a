// The option names of curl 7.88, so that one kofetch does not offer is called "not supported"
// instead of unknown: a user who moves a curl command over learns what is missing, not that
// it is misspelt.
#include <algorithm>
#include <string_view>

#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// Full spellings with their dashes, searched from front to back, so the order has no effect on the
// result. Options that kofetch offers, such as "--resolve", are listed too: a hit says that curl
// knows the name, not that kofetch lacks it. Names that begin with "--no-" themselves, such as
// "--no-buffer" and "--no-alpn", must stay in this form, because the list has no "--buffer" or
// "--alpn" through which the negated lookup in IsCurlOption could find them.
constexpr std::string_view CurlLongOptions[] = {
    "--abstract-unix-socket", "--alt-svc", "--anyauth", "--append", "--aws-sigv4", "--basic",
    "--cacert", "--capath", "--cert", "--cert-status", "--cert-type", "--ciphers",
    "--compressed", "--compressed-ssh", "--config", "--connect-timeout", "--connect-to",
    "--continue-at", "--cookie", "--cookie-jar", "--create-dirs", "--create-file-mode",
    "--crlf", "--crlfile", "--curves", "--data", "--data-ascii", "--data-binary", "--data-raw",
    "--data-urlencode", "--delegation", "--digest", "--disable", "--disable-eprt",
    "--disable-epsv", "--disallow-username-in-url", "--dns-interface", "--dns-ipv4-addr",
    "--dns-ipv6-addr", "--dns-servers", "--doh-cert-status", "--doh-insecure", "--doh-url",
    "--dump-header", "--egd-file", "--engine", "--etag-compare", "--etag-save",
    "--expect100-timeout", "--fail", "--fail-early", "--fail-with-body", "--false-start",
    "--form", "--form-escape", "--form-string", "--ftp-account", "--ftp-alternative-to-user",
    "--ftp-create-dirs", "--ftp-method", "--ftp-pasv", "--ftp-port", "--ftp-pret",
    "--ftp-skip-pasv-ip", "--ftp-ssl-ccc", "--ftp-ssl-ccc-mode", "--ftp-ssl-control", "--get",
    "--globoff", "--happy-eyeballs-timeout-ms", "--haproxy-clientip", "--haproxy-protocol",
    "--head", "--header", "--help", "--hostpubmd5", "--hostpubsha256", "--hsts", "--http0.9",
    "--http1.0", "--http1.1", "--http2", "--http2-prior-knowledge", "--http3",
    "--http3-only", "--ignore-content-length", "--include", "--insecure", "--interface",
    "--ipv4", "--ipv6", "--json", "--junk-session-cookies", "--keepalive-time", "--key",
    "--key-type", "--krb", "--libcurl", "--limit-rate", "--list-only", "--local-port",
    "--location", "--location-trusted", "--login-options", "--mail-auth", "--mail-from",
    "--mail-rcpt", "--mail-rcpt-allowfails", "--manual", "--max-filesize", "--max-redirs",
    "--max-time", "--metalink", "--negotiate", "--netrc", "--netrc-file", "--netrc-optional",
    "--next", "--no-alpn", "--no-buffer", "--no-clobber", "--no-keepalive", "--no-npn",
    "--no-progress-meter", "--no-sessionid", "--noproxy", "--ntlm", "--ntlm-wb",
    "--oauth2-bearer", "--output", "--output-dir", "--parallel", "--parallel-immediate",
    "--parallel-max", "--pass", "--path-as-is", "--pinnedpubkey", "--post301", "--post302",
    "--post303", "--preproxy", "--progress-bar", "--proto", "--proto-default",
    "--proto-redir", "--proxy", "--proxy-anyauth", "--proxy-basic", "--proxy-ca-native",
    "--proxy-cacert", "--proxy-capath", "--proxy-cert", "--proxy-cert-type",
    "--proxy-ciphers", "--proxy-crlfile", "--proxy-digest", "--proxy-header",
    "--proxy-insecure", "--proxy-key", "--proxy-key-type", "--proxy-negotiate",
    "--proxy-ntlm", "--proxy-pass", "--proxy-pinnedpubkey", "--proxy-service-name",
    "--proxy-ssl-allow-beast", "--proxy-ssl-auto-client-cert", "--proxy-tls13-ciphers",
    "--proxy-tlsauthtype", "--proxy-tlspassword", "--proxy-tlsuser", "--proxy-tlsv1",
    "--proxy-user", "--proxy1.0", "--proxytunnel", "--pubkey", "--quote", "--random-file",
    "--range", "--rate", "--raw", "--referer", "--remote-header-name", "--remote-name",
    "--remote-name-all", "--remote-time", "--remove-on-error", "--request",
    "--request-target", "--resolve", "--retry", "--retry-all-errors", "--retry-connrefused",
    "--retry-delay", "--retry-max-time", "--sasl-authzid", "--sasl-ir", "--service-name",
    "--show-error", "--silent", "--socks4", "--socks4a", "--socks5", "--socks5-basic",
    "--socks5-gssapi", "--socks5-gssapi-nec", "--socks5-gssapi-service", "--socks5-hostname",
    "--speed-limit", "--speed-time", "--ssl", "--ssl-allow-beast", "--ssl-auto-client-cert",
    "--ssl-no-revoke", "--ssl-reqd", "--ssl-revoke-best-effort", "--sslv2", "--sslv3",
    "--stderr", "--styled-output", "--suppress-connect-headers", "--tcp-fastopen",
    "--tcp-nodelay", "--telnet-option", "--tftp-blksize", "--tftp-no-options",
    "--time-cond", "--tls-max", "--tls13-ciphers", "--tlsauthtype", "--tlspassword",
    "--tlsuser", "--tlsv1", "--tlsv1.0", "--tlsv1.1", "--tlsv1.2", "--tlsv1.3",
    "--tr-encoding", "--trace", "--trace-ascii", "--trace-config", "--trace-ids",
    "--trace-time", "--unix-socket", "--upload-file", "--url", "--url-query", "--use-ascii",
    "--user", "--user-agent", "--variable", "--verbose", "--version", "--write-out",
    "--xattr",
};

// curl's one-letter options; the few kofetch lacks among them ("-M", "-N", "-q" ...) are then
// "not supported" too.
constexpr std::string_view CurlShortOptions = "#:0123456ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

// Expects one bare option name with its dashes and no value attached: "--max-time" is found,
// "--max-time=5" is not. Since the lists also hold options kofetch has, true means "not supported"
// only for a name already looked for in vain among kofetch's own.
bool IsCurlOption(const std::string& AName) {
    // The size is tested first, so an empty name never reaches the index. A two-character name is
    // settled here and not looked for among the long ones: "-M" is true, "-W" is false, and so is
    // "--", as "-" is not among the letters. A cluster such as "-sS" has three characters, passes
    // on to the long names and matches none, so letters must be asked for one at a time.
    if (AName.size() == 2 && AName[0] == '-')
        return CurlShortOptions.find(AName[1]) != std::string_view::npos;
    // curl reads "--no-X" as X turned off, for its switches.
    const std::string_view name = AName;
    // The whole name must match, case included; an abbreviation such as "--max-t" is not
    // completed. The "--no-" names that the list holds are found here, before any prefix is taken
    // off.
    if (std::ranges::find(CurlLongOptions, name) != std::end(CurlLongOptions)) return true;
    // The prefix test must come before substr(5), which throws std::out_of_range for a name
    // shorter than five characters, such as "--x". For "--no-location" the rest is "location", and
    // with "--" put back "--location" is found, so the result is true. "--no-" alone leaves "--",
    // which is not in the list, and gives false. The joined string is a temporary, which is
    // enough: the search returns a position in the static list, not in the string.
    return name.starts_with("--no-") &&
           std::ranges::find(CurlLongOptions, "--" + std::string(name.substr(5))) !=
               std::end(CurlLongOptions);
}

}  // namespace ko::kofetch
