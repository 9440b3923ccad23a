// The names kofetch gives -O and -J files: the URL's last segment as curl 7.88 takes it
// (checked against the curl binary), and a server's Content-Disposition name, which must never
// lead out of the output folder or carry bytes that break a file name or a message.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchRemoteName.h"

namespace ko::kofetch {
namespace {

using namespace std::string_literals;
using TNameCase = std::pair<std::string, std::optional<std::string>>;

TEST(KofetchRemoteName, TakesTheUrlsLastPathSegmentAsCurlDoes) {
    const TNameCase cases[] = {
        {"http://127.0.0.1/index.txt?x=1/2#frag", "index.txt"},
        {"http://127.0.0.1/a#b/c", "a"},
        // Kept percent-encoded: "%2F" is no separator.
        {"http://127.0.0.1/d/na%20me%2Fx.txt", "na%20me%2Fx.txt"},
        {"http://127.0.0.1/a;p=1", "a;p=1"},
        {"http://127.0.0.1/a\\b", "b"},
        {"http://127.0.0.1/a/b/../c", "c"},
        {"http://user:pw@127.0.0.1/f", "f"},
        {"https://[::1]:8443/x.tar.gz", "x.tar.gz"},
        {"127.0.0.1:8080/noscheme.txt", "noscheme.txt"},
        // No name: curl says "Remote file name has no length".
        {"http://127.0.0.1/", std::nullopt},
        {"http://127.0.0.1", std::nullopt},
        {"http://127.0.0.1?q=/a", std::nullopt},
        {"http://127.0.0.1#x/y", std::nullopt},
        {"http://127.0.0.1/dir/?q=x", std::nullopt},
        {"http://127.0.0.1/x/..", std::nullopt},
        {"http://127.0.0.1/x/.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, name] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(RemoteNameOfUrl(url), name);
    }
}

TEST(KofetchRemoteName, ReadsTheDispositionsFileNameParameters) {
    const TNameCase cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=plain.txt", "plain.txt"},
        {"attachment;filename = spaced name.txt ;size=3", "spaced name.txt"},
        {"inline; FILENAME=\"Upper.txt\"", "Upper.txt"},
        {"attachment; filename=\"a \\\"quoted\\\"; name.txt\"; size=3", "a \"quoted\"; name.txt"},
        {"attachment; filename=first.txt; filename=second.txt", "first.txt"},
        // filename* before filename=, wherever it stands.
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
         "\xE2\x82\xAC rates.txt"},
        {"attachment; FileName*=utf-8'en'first.txt; filename=second.txt", "first.txt"},
        {"attachment; filename*=ISO-8859-1''%E9t%E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        // A filename* that cannot be read is ignored for filename=.
        {"attachment; filename*=KOI8-R''x.txt; filename=fallback.txt", "fallback.txt"},
        {"attachment; filename*=UTF-8''bad%zz.txt; filename=fallback.txt", "fallback.txt"},
        {"attachment; filename*=UTF-8''cut%2; filename=fallback.txt", "fallback.txt"},
        {"attachment; filename*=no-quotes.txt; filename=fallback.txt", "fallback.txt"},
        {"attachment", std::nullopt},
        {"", std::nullopt},
        {"attachment; filename=\"unclosed.txt", std::nullopt},
    };
    for (const auto& [value, name] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(FileNameFromDisposition(value), name);
    }
}

TEST(KofetchRemoteName, KeepsAHostileDispositionNameInsideTheOutputFolder) {
    const TNameCase cases[] = {
        {"attachment; filename=\"../x\"", "x"},
        {"attachment; filename=/etc/passwd", "passwd"},
        {"attachment; filename=a\\b", "b"},
        {"attachment; filename=\"a\\\\b\"", "b"},  // quoted: "\\" is one backslash
        {"attachment; filename*=UTF-8''x%2F..%2F..%2Fetc", "etc"},
        {"attachment; filename*=UTF-8''..%5C..%5Cwin.ini", "win.ini"},
        {"attachment; filename=\"\"", std::nullopt},
        {"attachment; filename=.", std::nullopt},
        {"attachment; filename=..", std::nullopt},
        {"attachment; filename=\"x/..\"", std::nullopt},
        {"attachment; filename=\"dir/\"", std::nullopt},
        {"attachment; filename*=UTF-8''..%2F..", std::nullopt},
        {"attachment; filename=\". .\"", std::nullopt},
        // Windows would read a drive or an alternate stream into these.
        {"attachment; filename=C:evil.txt", std::nullopt},
        {"attachment; filename=\"x.txt:stream\"", std::nullopt},
        // Control bytes would end up in the file system and in the messages naming the file.
        {"attachment; filename=\"a\r\nb.txt\"", std::nullopt},
        {"attachment; filename=\"evil\nname\"", std::nullopt},
        {"attachment; filename=\"tab\tname\"", std::nullopt},
        {"attachment; filename=\"del\x7f\"", std::nullopt},
        {"attachment; filename*=UTF-8''a%0D%0Ab.txt", std::nullopt},
        {"attachment; filename*=UTF-8''a%00b.txt", std::nullopt},
        {"attachment; filename=\"a\0b.txt\""s, std::nullopt},
    };
    for (const auto& [value, name] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(FileNameFromDisposition(value), name);
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif  // KOFETCH_PATH
