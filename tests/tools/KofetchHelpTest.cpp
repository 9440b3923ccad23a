// kofetch's --help against its option table: every option has its line, every option line is an
// option the parser reads with the value the line shows, and the layout stays readable.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchOptions.h"

namespace ko::kofetch {
namespace {

struct THelpLine {
    std::string Short;  // "-o", or empty
    std::string Long;
    std::string Argument;  // empty: none shown
};

std::vector<std::string> LinesOf(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream stream(AText);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The help up to its exit codes, whose continuation lines may start with an option's name.
std::string OptionPartOf(const std::string& AHelp) {
    return AHelp.substr(0, AHelp.find("\nExit codes"));
}

// "  -o, --output FILE   text" and "      --compressed   text": the option at column 2 or 6,
// its argument, then two spaces or the end of the line.
std::vector<THelpLine> OptionLinesOf(const std::string& AHelp) {
    static const std::regex optionLine(R"(^  (?:(-.), |    )(--[^ ]+)(?: ([^ ].*?))?(?:  |$))");
    std::vector<THelpLine> options;
    std::smatch match;
    for (const std::string& line : LinesOf(AHelp))
        if (std::regex_search(line, match, optionLine))
            options.push_back({match[1].str(), match[2].str(), match[3].str()});
    return options;
}

// What the parser says to the option alone: that it needs its value, or that the URL is
// missing once it took the option without one.
std::string ParserAnswerTo(const std::string& AOption) {
    try {
        const TKofetchOptions options = ParseArguments({AOption});
        return options.Help ? "help" : "parsed";
    } catch (const EKofetchUsage& failure) {
        return failure.Message();
    }
}

TEST(KofetchHelp, EveryOptionHasItsLineAndEveryLineIsAnOptionTheParserReads) {
    const std::vector<THelpLine> lines = OptionLinesOf(OptionPartOf(HelpText()));
    ASSERT_EQ(lines.size(), OptionEntries().size());
    for (const TOptionEntry& entry : OptionEntries()) {
        SCOPED_TRACE(entry.Long);
        int found = 0;
        for (const THelpLine& line : lines) {
            if (line.Long != entry.Long) continue;
            ++found;
            const std::string shortName = entry.Short != 0 ? std::string{'-', entry.Short} : "";
            EXPECT_EQ(line.Short, shortName);
            EXPECT_EQ(line.Argument, entry.Argument != nullptr ? entry.Argument : "");
        }
        EXPECT_EQ(found, 1);
    }
    for (const THelpLine& line : lines) {
        SCOPED_TRACE(line.Long);
        for (const std::string& name : {line.Short, line.Long}) {
            if (name.empty()) continue;
            const std::string answer = ParserAnswerTo(name);
            if (!line.Argument.empty())
                EXPECT_EQ(answer, name + " needs a value");
            else if (line.Long == "--help")
                EXPECT_EQ(answer, "help");
            else
                EXPECT_EQ(answer, "no URL given");
        }
    }
}

TEST(KofetchHelp, LinesFitNinetySixColumnsAndDescriptionsStartAtColumn26) {
    const std::string help = HelpText();
    for (const std::string& line : LinesOf(help)) EXPECT_LE(line.size(), 96u) << line;
    const std::vector<std::string> lines = LinesOf(OptionPartOf(help));
    const std::regex optionLine(R"(^  (-., |    )--)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        if (!std::regex_search(line, optionLine)) continue;
        // Its description follows on the same line at column 26, or starts the next line there.
        const bool describedHere =
            line.size() > 26 && line.compare(24, 2, "  ") == 0 && line[26] != ' ';
        const bool describedBelow = line.find("  ", 6) == std::string::npos &&
                                    i + 1 < lines.size() &&
                                    lines[i + 1].find_first_not_of(' ') == 26;
        EXPECT_TRUE(describedHere || describedBelow);
    }
}

}  // namespace
}  // namespace ko::kofetch

namespace ko::kofetch {
namespace {

// -E's CERT[:PASSWORD], as curl splits it; curl on Windows keeps a drive letter's ':' in the
// file name, which the table shows for both rules on every system.
TEST(KofetchCertificateArgument, SplitsAtTheFirstColonThatIsNeitherEscapedNorADrives) {
    struct TCase {
        const char* Text;
        bool DriveLetters;
        const char* File;
        const char* Password;  // nullptr: none given
    };
    const TCase cases[] = {
        {"me.pem", false, "me.pem", nullptr},
        {"me.pem:pw", false, "me.pem", "pw"},
        {"me.pem:p:w", false, "me.pem", "p:w"},
        {"a\\:b.pem:pw", false, "a:b.pem", "pw"},
        {"C:\\keys\\me.pem", false, "C", "\\keys\\me.pem"},
        {"C:\\keys\\me.pem", true, "C:\\keys\\me.pem", nullptr},
        {"C:\\keys\\me.pem:pw", true, "C:\\keys\\me.pem", "pw"},
        {"c:/keys/me.pem:p:w", true, "c:/keys/me.pem", "p:w"},
        {"D:\\a\\:b.pem:pw", true, "D:\\a:b.pem", "pw"},
        {"C:pw", true, "C", "pw"},    // no separator after the colon: no drive
        {"1:\\x", true, "1", "\\x"},  // a digit is no drive letter
    };
    for (const TCase& c : cases) {
        std::string file = "stale";
        std::optional<std::string> password = "stale";
        SplitCertificateArgument(c.Text, file, password, c.DriveLetters);
        EXPECT_EQ(c.File, file) << c.Text << " drive letters " << c.DriveLetters;
        if (c.Password == nullptr)
            EXPECT_FALSE(password.has_value()) << c.Text;
        else
            EXPECT_EQ(std::optional<std::string>(c.Password), password) << c.Text;
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif
