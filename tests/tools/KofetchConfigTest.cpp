// What kofetch reads besides its command line: the lines of a -K file turned into arguments
// (checked against the real option table and parser), .netrc credentials, and --proto lists.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef KOFETCH_PATH  // the configuration units are built with the program

#include "KofetchConfig.h"
#include "KofetchOptions.h"
#include "support/EnvironmentScope.h"
#include "support/TempFolder.h"

namespace ko::kofetch {
namespace {

using TArguments = std::vector<std::string>;

// The file is opened in binary mode so that "\r\n", a lone "\n" and NUL bytes reach the disk
// exactly as a test spells them; text mode on Windows would add a "\r". Truncating lets a loop
// write one case after another to the same path. ASSERT_TRUE returns from this helper only, not
// from the test that called it, and it needs a void function.
void WriteFile(const std::string& AFile, const std::string& AText) {
    std::ofstream file(AFile, std::ios::binary | std::ios::trunc);
    file << AText;
    ASSERT_TRUE(file.good()) << AFile;
}

// The usage message ARun raises, or a note that it raised none.
std::string UsageMessageOf(const std::function<void()>& ARun) {
    // Only EKofetchUsage is turned into text. An exception of another type passes through to the
    // test framework, which fails the test instead of comparing a wrong kind of failure by its
    // message.
    try {
        ARun();
    } catch (const EKofetchUsage& failure) {
        return failure.Message();
    }
    // No expected message equals this text, so a case that should be refused but is accepted fails
    // the comparison and says why.
    return "(no usage error)";
}

// The framework builds a new fixture object for each test, so files written by one test are not
// shared with the next through folder_. The -K and .netrc tests use this class under two aliases,
// which gives each group its own suite name.
class TConfigFolder : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(folder_.Ready()); }
    // Writes the text under the given name and returns the full path. A second call with the same
    // name replaces the content, which the .netrc table relies on.
    std::string File(const std::string& AName, const std::string& AText) {
        const std::string file = folder_.File(AName);
        WriteFile(file, AText);
        return file;
    }
    test::TTempFolder folder_{"ko-kofetch-config"};
};

// ---- -K files

TEST(KofetchConfigLines, GiveTheArgumentsTheCommandLineWouldHold) {
    struct TCase {
        std::string Text;
        TArguments Arguments;
    };
    // A bare name gains "--" and a dashed one stays as written. In "url =: :x" the name is url,
    // the run " =: :" is skipped and x is the value. A cluster is judged by its last letter: "-sSo
    // out" gives two arguments because o takes a value, while "-ofile" already holds its value and
    // stays one. In double quotes \t, \n, \r and \v become control characters and another escaped
    // character stands for itself, so \z gives z.
    const TCase cases[] = {
        {"url = \"http://127.0.0.1/a b\"", {"--url", "http://127.0.0.1/a b"}},
        {"url=http://x/", {"--url", "http://x/"}},
        {"url:http://x/", {"--url", "http://x/"}},
        {"url =: :x", {"--url", "x"}},  // every blank, '=' and ':' after a bare name separates
        {"--url http://x/", {"--url", "http://x/"}},
        {"  \t--url\thttp://x/ \t", {"--url", "http://x/"}},
        {"-o file", {"-o", "file"}},
        {"-ofile", {"-ofile"}},
        {"-sSo out", {"-sSo", "out"}},
        {"-H X-A:1", {"-H", "X-A:1"}},  // after a dashed name ':' belongs to the value
        {"header = \"X-A: 1\"", {"--header", "X-A: 1"}},
        {"silent", {"--silent"}},
        {"-s", {"-s"}},
        {"--location", {"--location"}},
        {"url \"\"", {"--url", ""}},
        {"url = -x", {"--url", "-x"}},
        {"user-agent \"a\\\\b\\\"c\\td\\ne\\rf\\vg\\zh\"",
         {"--user-agent", "a\\b\"c\td\ne\rf\vgzh"}},
        {"# url = http://skipped/\n\n   \n\t# indented comment\nsilent", {"--silent"}},
        {"silent\r\nurl = x\r\n", {"--silent", "--url", "x"}},
        {"url a\n-o b\nurl c\n", {"--url", "a", "-o", "b", "--url", "c"}},
        // Names the table lacks go on as they are, for the parser to call unknown.
        {"--url=x", {"--url=x"}},
        {"bogus-thing 3", {"--bogus-thing", "3"}},
        {"", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The second argument is only the name to show in messages: the text is passed in
        // directly, and this test creates no such file.
        EXPECT_EQ(ConfigArguments(c.Text, "k.txt"), c.Arguments);
    }
}

TEST(KofetchConfigLines, RefuseAMalformedLineNamingFileAndLine) {
    // In the case that ends in a backslash, the last quote is escaped and so belongs to the value,
    // which leaves the opening quote without a partner.
    const std::pair<std::string, std::string> cases[] = {
        {"silent\nurl\n", "k.txt:2: --url needs a value"},
        {"url =\n", "k.txt:1: --url needs a value"},
        {"-o", "k.txt:1: -o needs a value"},
        {"silent\r\n\r\n-sSo\r\n", "k.txt:3: -sSo needs a value"},
        {"\n\nurl = \"http://x/\n", "k.txt:3: the value of --url has no closing quote"},
        {"url \"ends in a backslash\\\"", "k.txt:1: the value of --url has no closing quote"},
        {"url = http://x/ trailing",
         "k.txt:1: unexpected text after the value of --url (a value with blanks goes in double "
         "quotes)"},
        {"url = \"x\" y",
         "k.txt:1: unexpected text after the value of --url (a value with blanks goes in double "
         "quotes)"},
        // A dashed name takes "=" as its value, as curl does; the URL after it is refused.
        {"--url = x",
         "k.txt:1: unexpected text after the value of --url (a value with blanks goes in double "
         "quotes)"},
        {"silent yes", "k.txt:1: --silent takes no value, but \"yes\" follows it"},
        {"-sS x", "k.txt:1: -sS takes no value, but \"x\" follows it"},
        {"= x", "k.txt:1: the line has no option name before its value"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const std::string& line = text;  // a lambda cannot capture a structured binding
        // The arguments returned are dropped on purpose, since only the message matters here. It
        // must match in full, including the "k.txt:N: " in front.
        EXPECT_EQ(UsageMessageOf([&] { ConfigArguments(line, "k.txt"); }), message);
    }
}

using KofetchConfigFile = TConfigFolder;

TEST_F(KofetchConfigFile, IsReadByteForByteAndItsOptionsReachTheParser) {
    // The length has to be given: the text holds a NUL, and building the string from the bare
    // literal would stop there and keep 4 of the 7 bytes.
    const std::string bytes("a\r\nb\0c\n", 7);
    EXPECT_EQ(ReadConfigText("-K", File("raw", bytes)), bytes);

    // Line ends are mixed and a comment comes first, so the file takes the same paths as the table
    // above, but this time through a real read and the real parser.
    const std::string config = File("k.txt",
                                    "# fetch one URL quietly\n"
                                    "url = \"http://127.0.0.1/a b\"\r\n"
                                    "output = saved\n"
                                    "-sS\n"
                                    "max-redirs 3\n");
    const TKofetchOptions options = ParseArguments({"-K", config});
    // This check is fatal because the next lines index the first URL, which would be out of range
    // on an empty list.
    ASSERT_EQ(options.Urls.size(), 1u);
    EXPECT_EQ(options.Urls[0].Url, "http://127.0.0.1/a b");
    // The output name is stored with the URL, not with the options as a whole, so the two lines of
    // the file have to end up in the same entry.
    EXPECT_EQ(options.Urls[0].Output, std::optional<std::string>("saved"));
    EXPECT_TRUE(options.Silent);
    EXPECT_TRUE(options.ShowError);
    EXPECT_EQ(options.MaxRedirects, 3);

    // The line itself is well formed, so it becomes "--bogus-thing" and the parser refuses it.
    // That is why the message carries no "unknown.txt:1: " in front, unlike the malformed lines
    // above.
    const std::string unknown = File("unknown.txt", "bogus-thing\n");
    EXPECT_EQ(UsageMessageOf([&] {
                  ParseArguments({"--config", unknown});
              }),
              "unknown option --bogus-thing");
}

TEST_F(KofetchConfigFile, ThatCannotBeReadIsRefusedNamingOptionFileAndReason) {
    // This only forms a path inside the folder; nothing is written there, so opening it has to
    // fail.
    const std::string missing = folder_.File("missing.txt");
    const std::string message = UsageMessageOf([&] { ReadConfigText("--config", missing); });
    const std::string expectedStart = "--config: Cannot open file \"" + missing + "\". ";
    // The message is compared only up to the fixed part, because the wording of the reason is not
    // pinned down here. The size check below then makes sure that some reason follows.
    EXPECT_EQ(message.substr(0, expectedStart.size()), expectedStart);
    EXPECT_GT(message.size(), expectedStart.size()) << "the reason is missing: " << message;

    // A folder gets a message of its own, and the option is named as the caller passed it: -K
    // here, --config above.
    EXPECT_EQ(UsageMessageOf([&] { ReadConfigText("-K", folder_.Path()); }),
              "-K: \"" + folder_.Path() + "\" is a folder");
}

// ---- .netrc

std::string CredentialsText(const std::optional<TCredentials>& ACredentials) {
    // The separator keeps a partial entry apart from no entry: a password without a login shows as
    // "|only", a host without credentials as "(none)".
    return ACredentials ? ACredentials->Username + "|" + ACredentials->Password : "(none)";
}

using KofetchNetrc = TConfigFolder;

TEST_F(KofetchNetrc, GivesTheFirstMatchingMachineElseTheDefault) {
    struct TCase {
        std::string Text;
        std::string Host;
        std::string Credentials;  // "user|password", or "(none)"
    };
    // Hosts and keywords match without case, and line ends separate words just as blanks do. A
    // default counts only when no machine matches, even if it stands first. An entry stops at the
    // next machine, so a.test without a login does not borrow that of b.test. Within an entry the
    // last login wins, giving "v|p". A macdef runs to a blank line, where " \r" also counts as
    // blank, and without one it swallows the rest of the file.
    const TCase cases[] = {
        {"machine a.test login u password p\n", "a.test", "u|p"},
        {"machine A.Test login u password p\n", "a.TEST", "u|p"},
        {"machine\na.test\n  login\tu\npassword\np", "a.test", "u|p"},
        {"machine a.test login u password p\nmachine a.test login v password q\n", "a.test", "u|p"},
        {"machine other login x password y\ndefault login d password e\n", "a.test", "d|e"},
        {"default login d password e\nmachine a.test login u password p\n", "a.test", "u|p"},
        {"machine test login u password p\n", "a.test", "(none)"},
        {"machine a.test\nmachine b.test login u password p\n", "a.test", "(none)"},
        {"machine a.test password only\n", "a.test", "|only"},
        {"machine a.test login u login v password p\n", "a.test", "v|p"},
        {"machine a.test account acct login u password p port 80\n", "a.test", "u|p"},
        {"login stray password stray\nmachine a.test login u password p\n", "a.test", "u|p"},
        {"MACHINE a.test LOGIN u PASSWORD p\n", "a.test", "u|p"},
        {"machine a.test login \"u s\" password \"p\\\"q\\\\r\\ns\\tt\\zu\"\n", "a.test",
         "u s|p\"q\\r\ns\ttzu"},
        {"machine a.test login u password b\"c\n", "a.test", "u|b\"c"},
        {"# machine a.test login bad password bad\nmachine a.test login u password p # note\n",
         "a.test", "u|p"},
        {"macdef init\nmachine a.test login bad password bad\n\nmachine a.test login u password "
         "p\n",
         "a.test", "u|p"},
        {"macdef init\r\nmachine a.test login bad password bad\r\n \r\nmachine a.test login u "
         "password p\r\n",
         "a.test", "u|p"},
        {"macdef init\nmachine a.test login bad password bad\n", "a.test", "(none)"},
        {"", "a.test", "(none)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::string file = File("netrc", c.Text);
        // The file is marked as required, so a case that expects "(none)" cannot pass merely
        // because the file was not found.
        EXPECT_EQ(CredentialsText(NetrcCredentials(file, c.Host, true)), c.Credentials);
    }
}

TEST_F(KofetchNetrc, RefusesAMalformedOrOversizedFileNamingIt) {
    // The path is fixed before the table is built because each expected message quotes it. The
    // loop then rewrites this one file.
    const std::string file = folder_.File("netrc");
    // The last case is 34 bytes of valid entry plus 1048576 blanks, 1048610 in all. It shows that
    // the size limit wins even though a matching machine stands at the very start.
    const std::pair<std::string, std::string> cases[] = {
        {"machine a.test login u password \"open\n",
         "the .netrc file \"" + file + "\" has a quote that is not closed"},
        {"machine a.test login u password \"ends in a backslash\\\"",
         "the .netrc file \"" + file + "\" has a quote that is not closed"},
        {"machine a.test login u password",
         "the .netrc file \"" + file + "\" ends where the value of password belongs"},
        {"machine", "the .netrc file \"" + file + "\" ends where the value of machine belongs"},
        {"machine a.test login u password p\n" + std::string(1024 * 1024, ' '),
         "cannot read the .netrc file: \"" + file + "\" is larger than 1048576 bytes"},
    };
    for (const auto& [text, message] : cases) {
        // Cutting the text keeps the oversized case from printing a megabyte of blanks when a
        // check fails.
        SCOPED_TRACE(text.substr(0, 60));
        WriteFile(file, text);
        // Not requiring the file excuses only its absence; one that exists but is malformed is
        // still refused.
        EXPECT_EQ(UsageMessageOf([&] { NetrcCredentials(file, "a.test", false); }), message);
    }
}

TEST_F(KofetchNetrc, MissingFileIsNothingUnlessRequiredButAFolderIsAlwaysRefused) {
    const std::string missing = folder_.File("missing");
    EXPECT_FALSE(NetrcCredentials(missing, "a.test", false).has_value());
    EXPECT_EQ(UsageMessageOf([&] { NetrcCredentials(missing, "a.test", true); }),
              "cannot read the .netrc file: \"" + missing + "\" does not exist");
    // A folder does exist, so the flag that forgives a missing file makes no difference.
    for (bool required : {false, true})
        EXPECT_EQ(UsageMessageOf([&] { NetrcCredentials(folder_.Path(), "a.test", required); }),
                  "cannot read the .netrc file: \"" + folder_.Path() + "\" is a folder");
}

// Windows looks in USERPROFILE for _netrc and then .netrc; elsewhere HOME holds .netrc and a
// _netrc means nothing.
TEST_F(KofetchNetrc, WithoutAFileNameReadsTheNetrcOfTheHomeFolder) {
    // Both variables are pointed at the test folder before the first call with an empty name, so
    // the lookup finds the same place on each platform and does not read the .netrc of whoever
    // runs the tests.
    const test::TEnvironmentScope home("HOME");
    const test::TEnvironmentScope profile("USERPROFILE");
    home.Set(folder_.Path());
    profile.Set(folder_.Path());
    // The folder is still empty here, so this has to run before the first file is written.
    EXPECT_FALSE(NetrcCredentials("", "a.test", false).has_value());
    File(".netrc", "machine a.test login u password p\n");
    EXPECT_EQ(CredentialsText(NetrcCredentials("", "a.test", true)), "u|p");
    // From here on both files exist with different credentials, so the result shows which one was
    // chosen.
    File("_netrc", "machine a.test login windows password w\n");
#ifdef _WIN32
    EXPECT_EQ(CredentialsText(NetrcCredentials("", "a.test", true)), "windows|w");
#else
    EXPECT_EQ(CredentialsText(NetrcCredentials("", "a.test", true)), "u|p");
#endif
}

// ---- --proto

TEST(KofetchProto, ChangesTheDefaultEntryByEntryAsCurlDoes) {
    const std::set<std::string> both = {"http", "https"};
    const std::set<std::string> none;
    const std::set<std::string> http = {"http"};
    const std::set<std::string> https = {"https"};
    struct TCase {
        std::string List;
        std::set<std::string> Default;
        std::set<std::string> Allowed;
    };
    // Entries apply from left to right, starting from the default. With "-all,https,+http" the set
    // goes from both to none, then https, then both again; a name without a modifier adds. An "="
    // empties the set first, so "=ftp" leaves nothing although ftp is passed over, while "-ftp"
    // changes nothing.
    const TCase cases[] = {
        {"=https", both, https},       {"=http,https", none, both},
        {"-http", both, https},        {"+https", http, both},
        {"https", http, both},         {"-all", both, none},
        {"all", none, both},           {"-all,https,+http", both, both},
        {"=https,-https", both, none}, {"=http,+all", none, both},
        {"-=https", http, https},  // of several modifiers the last counts
        {"=-https", both, http},       {"=HTTPS", both, https},
        {"=ftp,https", both, https},  // a scheme kofetch lacks is passed over
        {"=ftp", both, none},          {"-ftp", http, http},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.List);
        EXPECT_EQ(AllowedSchemes("--proto", c.List, c.Default), c.Allowed);
    }
}

TEST(KofetchProto, RefusesEmptyEntriesAndEntriesWithoutAName) {
    // Blanks are not trimmed: in "=http, https" the second entry is " https" and is refused. An
    // unknown but well-formed name such as ftp is accepted in the test above, so only the form of
    // an entry is judged here.
    const std::pair<std::string, std::string> cases[] = {
        {"", "--proto: an empty entry in \"\"; write schemes such as =http,https"},
        {",", "--proto: an empty entry in \",\"; write schemes such as =http,https"},
        {"=http,,https",
         "--proto: an empty entry in \"=http,,https\"; write schemes such as =http,https"},
        {"https,", "--proto: an empty entry in \"https,\"; write schemes such as =http,https"},
        {"+", "--proto: \"+\" in \"+\" names no scheme"},
        {"=https,-", "--proto: \"-\" in \"=https,-\" names no scheme"},
        {"=http, https", "--proto: \" https\" in \"=http, https\" names no scheme"},
    };
    for (const auto& [list, message] : cases) {
        SCOPED_TRACE(list);
        const std::string& entries = list;  // a lambda cannot capture a structured binding
        EXPECT_EQ(UsageMessageOf([&] { AllowedSchemes("--proto", entries, {"http"}); }), message);
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif
