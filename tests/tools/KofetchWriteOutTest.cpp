// kofetch's -w: each variable printed as curl 7.88 prints it (checked against the curl binary),
// curl's escapes and stray '%' signs, the formats refused before a run, and the format read
// from a file or standard input byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchOptions.h"
#include "KofetchWriteOut.h"
#include "support/TempFolder.h"

namespace ko::kofetch {
namespace {

using namespace std::string_literals;

using TFormatCase = std::pair<std::string, std::string>;

// A transfer with a different value in every figure, so a variable that reads the wrong one
// shows it.
TTransferFigures FilledFigures() {
    TTransferFigures figures;
    figures.HttpCode = 201;
    figures.HttpVersion = "1.1";
    figures.SizeDownload = 1000;
    figures.SizeHeader = 185;
    figures.SizeRequest = 88;
    figures.SizeUpload = 10;
    figures.TimeNameLookup = 0.000017;
    figures.TimeConnect = 0.000089;
    figures.TimeAppConnect = 0.0125;
    figures.TimePreTransfer = 0.013;
    figures.TimeStartTransfer = 0.0421234;
    figures.TimeRedirect = 0.25;
    figures.TimeTotal = 0.3;
    figures.NumConnects = 2;
    figures.NumRedirects = 1;
    figures.UrlEffective = "http://127.0.0.1:8080/final";
    figures.RedirectUrl = "http://127.0.0.1:8080/next?q=1";
    figures.ContentType = "text/plain; charset=utf-8";
    figures.RemoteIp = "127.0.0.2";
    figures.RemotePort = 8080;
    figures.LocalIp = "127.0.0.3";
    figures.LocalPort = 45984;
    figures.Scheme = "https";
    figures.Method = "POST";
    figures.FilenameEffective = "out.txt";
    figures.ExitCode = 22;
    figures.ErrorMessage = "The requested URL returned error: 404";
    figures.Headers = {{"Content-Type", "text/plain"}, {"X-A", "first"}, {"x-a", "second"}};
    return figures;
}

template <std::size_t N>
void ExpectFormats(const TFormatCase (&ACases)[N], const TTransferFigures& AFigures) {
    for (const auto& [format, text] : ACases) {
        SCOPED_TRACE(format);
        EXPECT_EQ(FormatWriteOut(format, AFigures), text);
    }
}

TEST(KofetchWriteOut, PrintsEveryVariableAsCurlDoes) {
    const TFormatCase cases[] = {
        {"%{http_code}", "201"},
        {"%{response_code}", "201"},
        {"%{http_version}", "1.1"},
        {"%{size_download} %{size_header} %{size_request} %{size_upload}", "1000 185 88 10"},
        // Whole bytes a second over the whole transfer: 1000 / 0.3 and 10 / 0.3, cut down.
        {"%{speed_download} %{speed_upload}", "3333 33"},
        {"%{time_namelookup} %{time_connect} %{time_appconnect} %{time_pretransfer}",
         "0.000017 0.000089 0.012500 0.013000"},
        {"%{time_starttransfer} %{time_redirect} %{time_total}", "0.042123 0.250000 0.300000"},
        {"%{num_connects} %{num_redirects}", "2 1"},
        {"%{url_effective}|%{redirect_url}",
         "http://127.0.0.1:8080/final|http://127.0.0.1:8080/next?q=1"},
        {"%{content_type}", "text/plain; charset=utf-8"},
        {"%{remote_ip}:%{remote_port} %{local_ip}:%{local_port}", "127.0.0.2:8080 127.0.0.3:45984"},
        {"%{scheme} %{method} %{filename_effective}", "HTTPS POST out.txt"},
        {"%{exitcode}: %{errormsg}", "22: The requested URL returned error: 404"},
        // curl reads variable names in any case, header names too; the first header counts.
        {"%{HTTP_Code} %{Time_Total}", "201 0.300000"},
        {"[%header{content-type}][%header{X-a}][%header{missing}]", "[text/plain][first][]"},
        {"code %{http_code}\\n", "code 201\n"},
    };
    ExpectFormats(cases, FilledFigures());
}

TEST(KofetchWriteOut, PrintsATransferWithoutAnAnswerAsCurlDoes) {
    const TFormatCase cases[] = {
        {"%{http_code} %{response_code} %{http_version}", "000 000 0"},
        {"[%{scheme}][%{remote_ip}][%{remote_port}][%{local_port}]", "[][][0][0]"},
        {"%{speed_download} %{time_total} %{size_download}", "0 0.000000 0"},
        {"[%header{content-type}]", "[]"},
    };
    ExpectFormats(cases, TTransferFigures{});

    TTransferFigures extreme;
    extreme.HttpVersion = "1.0";
    extreme.SizeDownload = std::numeric_limits<std::int64_t>::max();
    extreme.TimeTotal = 1e-9;
    const TFormatCase extremeCases[] = {
        {"%{http_version}", "1"},  // curl's name for HTTP/1.0
        {"%{speed_download}", "9223372036854775807"},
    };
    ExpectFormats(extremeCases, extreme);
}

TEST(KofetchWriteOut, ReadsEscapesAndPercentSignsAsCurlDoes) {
    const TFormatCase cases[] = {
        {"\\n\\r\\t\\\\", "\n\r\t\\"},
        // A pair curl does not know stays, and its second character is not read again.
        {"\\x\\q", "\\x\\q"},
        {"\\%{http_code}", "\\%{http_code}"},
        {"%\\n", "%\\n"},
        {"a\\", "a\\"},
        {"100%", "100%"},
        {"50%x %}", "50%x %}"},
        {"%%{http_code} 100%%", "%{http_code} 100%"},
        {"%{http_code}}", "201}"},
        {"%HEADER{X-A}", "%HEADER{X-A}"},
        // Header names are taken as written, spaces included.
        {"[%header{}][%header{ X-A }]", "[][]"},
        {"a\0b %{http_code}\0"s, "a\0b 201\0"s},
    };
    ExpectFormats(cases, FilledFigures());
}

TEST(KofetchWriteOut, RefusesUnknownVariablesAndUnclosedBraces) {
    const TFormatCase cases[] = {
        {"%{bogus}", "unknown variable %{bogus}"},
        {"%{}", "unknown variable %{}"},
        {"%{ http_code}", "unknown variable %{ http_code}"},
        {"ok %{http_code", "unclosed %{ in the format"},
        {"a%{", "unclosed %{ in the format"},
        {"%header{content-type", "unclosed %header{ in the format"},
    };
    for (const auto& [format, message] : cases) {
        SCOPED_TRACE(format);
        try {
            FormatWriteOut(format, FilledFigures());
            ADD_FAILURE() << "accepted";
        } catch (const EKofetchUsage& failure) {
            EXPECT_EQ(failure.Message(), message);
        }
    }
}

TEST(KofetchWriteOut, TheCommandLineRefusesABadFormatBeforeAnyTransfer) {
    try {
        ParseArguments({"-w", "%{http_code} %{bogus}", "http://127.0.0.1:1/"});
        ADD_FAILURE() << "accepted";
    } catch (const EKofetchUsage& failure) {
        EXPECT_NE(failure.Message().find("unknown variable %{bogus}"), std::string::npos)
            << failure.Message();
    }
}

class KofetchWriteOutFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ready()); }

    std::string WriteFile(const std::string& AName, const std::string& AContent) {
        const std::string path = folder_.File(AName);
        std::ofstream(path, std::ios::binary) << AContent;
        return path;
    }

    test::TTempFolder folder_{"ko-writeout"};
};

// Line breaks, a NUL and a byte past ASCII: nothing the reading may change or stop at.
const std::string BinaryFormat = "%{http_code}\r\n\0\xff%{url_effective}\n"s;

TEST_F(KofetchWriteOutFile, TakesAnythingButAnAtAsTheFormatItself) {
    for (const std::string value : {"", "%{http_code}", "x@y", "-"})
        EXPECT_EQ(WriteOutFormatOf(value), value);
}

TEST_F(KofetchWriteOutFile, ReadsTheFormatFromAFileByteForByte) {
    EXPECT_EQ(WriteOutFormatOf("@" + WriteFile("format", BinaryFormat)), BinaryFormat);
    EXPECT_EQ(WriteOutFormatOf("@" + WriteFile("empty", "")), "");
    const std::string longest(LongestWriteOutFormat, 'x');
    EXPECT_EQ(WriteOutFormatOf("@" + WriteFile("longest", longest)), longest);
}

TEST_F(KofetchWriteOutFile, ReadsTheFormatFromStandardInputByteForByte) {
    const std::string input = WriteFile("input", BinaryFormat);
    ASSERT_NE(std::freopen(input.c_str(), "rb", stdin), nullptr);
    const std::string format = WriteOutFormatOf("@-");
    // Let the file go, so the folder can be removed on every system.
#ifdef _WIN32
    std::freopen("NUL", "rb", stdin);
#else
    std::freopen("/dev/null", "rb", stdin);
#endif
    EXPECT_EQ(format, BinaryFormat);
}

// The message of EKofetchUsage that WriteOutFormatOf raises for AValue.
std::string RefusalOf(const std::string& AValue) {
    try {
        WriteOutFormatOf(AValue);
    } catch (const EKofetchUsage& failure) {
        return failure.Message();
    }
    ADD_FAILURE() << AValue << " accepted";
    return {};
}

TEST_F(KofetchWriteOutFile, RefusesAFileItCannotReadNamingItAndWhy) {
    const std::string missing = folder_.File("missing");
    const std::string opening = "Cannot open file \"" + missing + "\". ";
    const std::string refusal = RefusalOf("@" + missing);
    // The reason follows in the system's words.
    EXPECT_EQ(refusal.substr(0, opening.size()), opening);
    EXPECT_GT(refusal.size(), opening.size()) << refusal;

    EXPECT_EQ(RefusalOf("@" + folder_.Path()),
              "cannot read the format from \"" + folder_.Path() + "\": it is a folder");
    const std::string tooLong = WriteFile("long", std::string(LongestWriteOutFormat + 1, 'x'));
    EXPECT_EQ(RefusalOf("@" + tooLong),
              "the format in \"" + tooLong + "\" is longer than 1048576 bytes");
}

}  // namespace
}  // namespace ko::kofetch

#endif  // KOFETCH_PATH
