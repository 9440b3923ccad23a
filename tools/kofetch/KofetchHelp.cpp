// The --help text: every option, what kofetch does with it, and the exit codes.
#include "KofetchOptions.h"

namespace ko::kofetch {

const char* HelpText() {
    return R"(Usage: kofetch [options] URL...

Fetches each URL over HTTP or HTTPS and writes the bodies, in order, to standard output. One
client serves all URLs of a run, so a kept-alive connection (TLS ones too), the TLS session and
the cookies are reused across them. A failing URL does not stop the ones after it. A host name
whose IPv4 address refuses is tried at its IPv6 address, as curl does.

Options:
  -o, --output FILE       write the bodies to FILE instead of standard output
  -X, --request METHOD    the request method (default GET, or POST with a body)
  -d, --data TEXT         send TEXT as the body, as a form ("application/x-www-form-urlencoded"
                          unless -H sets Content-Type); several bodies are joined with "&"
      --data-binary @FILE send the bytes of FILE as the body (--data-binary TEXT sends TEXT);
                          a body goes with any method (POST is the default then)
  -H, --header "Name: value"
                          add a header line; a line for Accept, Accept-Charset, Accept-Encoding,
                          Accept-Language, Cache-Control, Connection, Content-Encoding,
                          Content-Language, Content-Type, From, Pragma, Referer or User-Agent
                          replaces that header ("Name:" with no value removes it); Host,
                          Content-Length and Transfer-Encoding cannot be set
  -A, --user-agent TEXT   the User-Agent header
  -0, --http1.0           speak HTTP/1.0 (asking for keep-alive); PUT, DELETE, OPTIONS and TRACE
                          need HTTP/1.1
  -L, --location          follow redirects (301, 302, 303, 307, 308 and any answer with a
                          Location); 302 and 303 turn the request into a GET without body.
                          Without -L a redirect answer ends the URL with success: -i shows its
                          head, its body is not written
      --max-redirs N      with -L, follow at most N redirects per URL (default 50, -1: no limit;
                          the client's RedirectMaximum becomes N + 1, as it follows a redirect
                          while its count stays below that maximum); a redirect answer beyond
                          the Nth is a failure (exit code 22)
  -u, --user USER:PASS    Basic authentication: the credentials go with the first request and
                          again when a 401 answer asks for them, within the same request; they
                          are not sent to another host, port or scheme after a redirect.
                          Credentials in a URL (http://USER:PASS@HOST/, percent-decoded) serve
                          that URL the same way; -u wins over them, as in curl
      --compressed        ask for gzip and deflate bodies and decode them (a decoded body is
                          held in memory before it is written)
      --connect-timeout SECONDS
                          give up a connect after SECONDS (fractions allowed; 0: no limit)
      --read-timeout SECONDS
                          give up when the server sends nothing for SECONDS, also within the
                          TLS handshake (fractions allowed; 0: no limit, the default)
  -m, --max-time SECONDS  give up a URL that takes longer than SECONDS in all: connects,
                          redirects, the head and the body (fractions allowed; 0: no limit)
  -y, --speed-time SECONDS
                          give up a URL that moves fewer than --speed-limit bytes a second
                          over SECONDS, or nothing at all for SECONDS (default 30 when only
                          -Y is given); the head and the request count as well as the body
  -Y, --speed-limit BYTES the bytes a second --speed-time asks for (default 1 when only -y
                          is given)
  -i, --include           write the status line and the response head before each body
                          (also for each redirect answer followed)
  -v, --verbose           show on standard error the connection's status, the TLS handshake
                          ("* SSL status: ..."), and for each new TLS connection its protocol
                          and cipher, whether the session was resumed, and the server
                          certificate's subject, issuer and validity; then the request head
                          ("> ") and the response head ("< ")
  -s, --silent            no progress bar (failures and warnings are still reported)
  -w, --write-out FORMAT  after each URL write FORMAT to standard output, with %{http_code},
                          %{size_download} (body bytes written), %{time_total} (seconds),
                          %{num_redirects}, %{url_effective}, %% for %, and \n, \r, \t, \\
      --buffer-size BYTES the receive buffer of the connection (suffix K or M; default 256K)
  -h, --help              show this text

TLS (https URLs):
      --cacert FILE       also trust the CA certificates in FILE (PEM) when checking the
                          server's certificate. The system's trusted roots stay in use beside
                          them, as they do for curl on Debian, whose default CA folder
                          (/etc/ssl/certs) stays in use beside --cacert
      --capath DIR        also trust the CA certificates in DIR, a folder in OpenSSL's hashed
                          layout (made with "openssl rehash DIR")
  -E, --cert FILE[:PASSWORD]
                          present the client certificate in FILE (PEM; intermediates may
                          follow it); without --key its private key is read from FILE too.
                          Write a ":" of the file name as "\:" and a "\" as "\\"; PASSWORD is
                          the key's pass phrase, as with --pass (the later of the two counts)
      --key FILE          the private key of the -E certificate (PEM, encrypted or not);
                          without -E it is not used
      --pass PHRASE       the pass phrase of an encrypted key. Without it kofetch asks for it
                          on the terminal (once per run, not echoed); without a terminal there
                          is no pass phrase and the key cannot be loaded (exit code 58)
      --ciphers LIST      OpenSSL's cipher list for TLS 1.2 and older, e.g.
                          "ECDHE-RSA-AES128-GCM-SHA256" (default
                          "HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!LOW:!MD5"); TLS 1.3 keeps its suites
  -k, --insecure          accept any server certificate, also an expired, self-signed or
                          untrusted one or one for another name, and say so on standard error:
                          the connection is still encrypted, but to whoever answers
The TLS settings are loaded when an https connection starts: http URLs never need them, and
the pass phrase is asked for at the first https connection of the run.

Proxy:
  -x, --proxy [SCHEME://][USER:PASS@]HOST[:PORT]
                          send every request through the proxy at HOST (an IPv6 address in
                          brackets), port 1080 unless PORT is given. USER and PASS are
                          percent-decoded (%40 for "@", %3A for ":") and win over -U's.
                          SCHEME is one of:
                            http     (the default) http URLs go to it in absolute form,
                                     https URLs through a CONNECT tunnel; USER:PASS are sent
                                     as Basic credentials with every request
                            socks4   the server's name is resolved here (IPv4); USER is the
                                     user id
                            socks4a  the proxy resolves the server's name
                            socks5   the name is resolved here; USER:PASS log in to the proxy
                            socks5h  the proxy resolves the name
                          "" means no proxy
      --socks4 HOST[:PORT], --socks4a HOST[:PORT], --socks5 HOST[:PORT],
      --socks5-hostname HOST[:PORT]
                          the same as -x socks4://, socks4a://, socks5://, socks5h://
      --proxy-chain URL,URL,...
                          go through several SOCKS proxies in order (each as -x takes it, SOCKS
                          only): the first is connected to, each opens the tunnel to the next,
                          the last to the server. With -x http://, the HTTP proxy is reached
                          through the chain. -v shows each hop
  -p, --proxytunnel       send http URLs through a CONNECT tunnel to their server as well
  -U, --proxy-user USER:PASS
                          credentials for the proxy (Basic for an HTTP proxy, the login of a
                          SOCKS 5 proxy, the user id of a SOCKS 4 one) that names none itself

A progress bar appears on standard error when standard error is a terminal, -o names a file
and -s is not given.

Exit codes (for several URLs, the code of the last one that failed):
  0   every URL was fetched
  1   any other failure (a connection closed early, a bad answer, a file that cannot be written)
  2   the command line cannot be used (also an unknown proxy scheme)
  5   the proxy's host name could not be resolved
  6   the host name could not be resolved
  7   the connect to the server or to the proxy was refused or failed
  22  an answer kofetch refuses: a status of 400 or more (a 401 left after the credentials were
      tried, a proxy's 407 to an http URL too), a 304 or an unreadable status line, or a
      redirect beyond --max-redirs; the message is the status line. A server that insists on
      a client certificate and gets none usually answers 400
  28  a time-out (--connect-timeout, --read-timeout or --max-time), or a transfer slower than
      --speed-limit for --speed-time
  35  the TLS handshake failed: the peer speaks no TLS, or no protocol or cipher in common, or
      it refused the handshake
  56  a TLS connection ended without its close_notify, cutting a body short; or the proxy
      refused the CONNECT tunnel of an https URL (its status line is in the message)
  58  the client certificate or its key cannot be used: a missing or unreadable file, a wrong
      or missing pass phrase, a key that does not belong to the certificate
  59  the --ciphers list selects no cipher
  60  the server's certificate was refused (not signed by a trusted CA, expired, or for
      another name); the message says why
  77  the --cacert file cannot be read (a --capath folder that is missing adds no roots, so
      the server's certificate may be refused instead: 60)
  97  a SOCKS proxy refused or failed the negotiation (its answer is in the message)
Failures are reported on standard error as "kofetch: " and the message.
)";
}

}  // namespace ko::kofetch
