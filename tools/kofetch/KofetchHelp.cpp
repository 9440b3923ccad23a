// The --help text: the option lines built from the option table, by section, between the usage
// and the exit codes.
#include <algorithm>
#include <sstream>

#include "KofetchOptions.h"

namespace ko::kofetch {

namespace {

// Curl's layout: the option at column 2 (a long-only one at 6), its description at column 26,
// nothing wider than a 96-column terminal.
constexpr std::size_t OptionColumn = 2;
constexpr std::size_t DescriptionColumn = 26;
constexpr std::size_t LineWidth = 96;

const char* const Usage = R"(Usage: kofetch [options] URL...

Fetches each URL over HTTP or HTTPS, in the manner of curl: options mean what curl's of the same
name mean, with curl's defaults and exit codes. The bodies go, in order, to standard output or
to the files -o and -O name. One client serves the URLs of a run (each worker of -Z its own),
so a kept-alive connection (TLS ones too), the TLS session and the cookies are reused across
them. A failing URL does not stop the ones after it. An answer of 400 or more is written like
any other, and ends with exit code 0, unless -f is given. Without -x, the proxies come from the
environment as in curl: http_proxy, https_proxy (or HTTPS_PROXY), ALL_PROXY (or all_proxy) for
a scheme without its own, and no_proxy (or NO_PROXY) for the hosts that skip them. A host name
whose IPv4 address refuses is tried at its IPv6 address, as curl does. An option of curl's that
kofetch does not offer is refused as "not supported" (exit code 2).
)";

struct TSectionText {
    THelpSection Section;
    const char* Title;
    const char* Note;  // after the section's options; may be empty
};

const TSectionText Sections[] = {
    {hsGeneral, "Options:", ""},
    {hsOutput, "Output:", ""},
    {hsRetry, "Resume and retry:", ""},
    {hsSending, "Sending:", ""},
    {hsCookies, "Cookies:", ""},
    {hsConnection, "Connection:", ""},
    {hsTls, "TLS (https URLs):",
     "The TLS settings are loaded when an https connection starts: http URLs never need them, and\n"
     "the pass phrase is asked for at the first https connection of the run.\n"},
    {hsProxy, "Proxy:", ""},
    {hsConfiguration, "Credentials and configuration:", ""},
    {hsUrls, "URLs:", ""},
    {hsParallel, "Parallel transfers:", ""},
};

const char* const Ending = R"(
A progress bar appears on standard error when standard error is a terminal, a body goes to a
file (or -# is given), and neither -s nor --no-progress-meter is given.

Exit codes (for several URLs, the last URL's, as in curl):
  0   every URL was fetched (whatever the status of its answer, unless -f)
  1   any other failure (a connection closed within a head, a bad answer), or a scheme that
      is not http or https, or not allowed by --proto or --proto-redir
  2   the command line cannot be used: an unknown option, one of curl's that kofetch does not
      offer, a malformed value, an unknown proxy scheme; nothing is sent
  3   the URL, or a redirect's Location, names no server: a port that is not a number from 1
      to 65535, or a host that is no name of letters, digits, "-", "." and "_", IPv4 address
      or IPv6 address in brackets (an empty one too); or a malformed glob; nothing is looked
      up or connected to
  5   the proxy's host name could not be resolved
  6   the host name could not be resolved
  7   the connect to the server or to the proxy was refused or failed (the message names the
      host and port)
  18  the connection ended before the end of a body by length or by chunks (a TLS connection
      too, with or without its close_notify); what arrived is written, and the message says
      how much was missing
  22  with -f or --fail-with-body, an answer of 400 or more ("The requested URL returned
      error: 404"); without -f, a 304 or an unreadable status line. A server that insists on
      a client certificate and gets none usually answers 400
  23  an output file cannot be made or written (also a -J name that exists already, and a -O
      URL without a file name)
  26  a file to send (-T, -d @FILE, -F) or standard input cannot be read
  28  a time-out (--connect-timeout, --read-timeout or --max-time), or a transfer slower than
      --speed-limit for --speed-time
  33  -C asked for the rest of a body and the server sent something else
  35  the TLS handshake failed: the peer speaks no TLS, or no protocol version or cipher in
      common, or it refused the handshake, or a proxy sent data of its own before it
  45  --interface names no interface or address of this machine
  47  -L met more redirects than --max-redirs allows
  56  a TLS connection ended without its close_notify, cutting a body short; or the proxy
      answered the CONNECT tunnel of an https URL with anything but 2xx, a redirect too (its
      status line is in the message)
  58  the client certificate or its key cannot be used: a missing or unreadable file, a wrong
      or missing pass phrase, a key that does not belong to the certificate
  59  the --ciphers or --tls13-ciphers list selects no cipher
  60  the server's certificate was refused (not signed by a trusted CA, expired, or for
      another name); the message says why
  61  the answer's Transfer-Encoding cannot be undone: a coding kofetch does not know, a
      compression without --compressed, or "chunked" other than once as the last coding
  63  the body is larger than --max-filesize
  77  the --cacert file cannot be read (a --capath folder that is missing adds no roots, so
      the server's certificate may be refused instead: 60)
  90  the server's public key is not the one --pinnedpubkey names
  97  a SOCKS proxy refused or failed the negotiation (its answer is in the message), or is
      no SOCKS server; or a proxy sent data before a plain request through its tunnel
Failures are reported on standard error as "kofetch: " and the message, unless -s without -S.
)";

// "  -o, --output FILE" or "      --max-redirs N".
std::string Synopsis(const TOptionEntry& AEntry) {
    std::string text(OptionColumn, ' ');
    text += AEntry.Short != 0 ? std::string{'-', AEntry.Short, ','} + " " : std::string(4, ' ');
    text += AEntry.Long;
    if (AEntry.Argument != nullptr) text += std::string(" ") + AEntry.Argument;
    return text;
}

// Starts a description line at DescriptionColumn: after the synopsis in VLine when two spaces
// still fit, else on a line of its own below it.
void StartDescriptionLine(std::string& VLine, std::ostringstream& AOut) {
    if (VLine.size() + 2 > DescriptionColumn) {
        AOut << VLine << '\n';
        VLine.clear();
    }
    VLine.resize(DescriptionColumn, ' ');
}

// The next word of AWords into VWord; a quoted text ("> ", "* SSL status: ...") is one word, so
// no line break falls inside it.
bool NextWord(std::istringstream& AWords, std::string& VWord) {
    if (!(AWords >> VWord)) return false;
    std::string more;
    while (std::count(VWord.begin(), VWord.end(), '"') % 2 == 1 && AWords >> more)
        VWord += " " + more;
    return true;
}

// Appends one line of a description, its words wrapped at LineWidth, or as written when it is
// indented (a table inside the description). VLine holds the synopsis not written yet, if any.
void AppendDescriptionLine(const std::string& APiece, std::string& VLine,
                           std::ostringstream& AOut) {
    StartDescriptionLine(VLine, AOut);
    if (APiece.starts_with(' ')) {
        AOut << VLine << APiece << '\n';
        VLine.clear();
        return;
    }
    std::istringstream words(APiece);
    std::string word;
    bool lineHasWords = false;
    while (NextWord(words, word)) {
        if (lineHasWords && VLine.size() + 1 + word.size() > LineWidth) {
            AOut << VLine << '\n';
            VLine.assign(DescriptionColumn, ' ');
            lineHasWords = false;
        }
        VLine += (lineHasWords ? " " : "") + word;
        lineHasWords = true;
    }
    AOut << VLine << '\n';
    VLine.clear();
}

void AppendOption(const TOptionEntry& AEntry, std::ostringstream& AOut) {
    std::string line = Synopsis(AEntry);
    std::istringstream pieces(AEntry.Help);
    std::string piece;
    while (std::getline(pieces, piece)) AppendDescriptionLine(piece, line, AOut);
}

}  // namespace

std::string HelpText() {
    std::ostringstream text;
    text << Usage;
    for (const TSectionText& section : Sections) {
        text << '\n' << section.Title << '\n';
        for (const TOptionEntry& entry : OptionEntries())
            if (entry.Section == section.Section) AppendOption(entry, text);
        text << section.Note;
    }
    text << Ending;
    return text.str();
}

}  // namespace ko::kofetch
