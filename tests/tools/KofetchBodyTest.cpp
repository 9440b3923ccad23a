// kofetch's request bodies against curl's readings: the -d parts and their joins, the
// percent-encoding of --data-urlencode, -G's query, and -F's multipart stream, parsed back
// from its bytes, re-read from its start and read while its files change under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchBody.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"

namespace ko::kofetch {
namespace {

using namespace std::string_literals;

// The bytes of a multipart test file: line breaks of both kinds, a lone CR and NUL bytes.
const std::string BinaryBytes = "a\r\nb\nc\0d\re\r\n\0"s;

// Gives each test its own folder for input files and, on request, its own standard input. Two
// aliases below make it the fixture of both the -d and the -F tests, so googletest builds a fresh
// object, and with it a fresh folder, for each test.
class BodyFilesFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ready()); }

    // Writes ABytes unchanged, NUL bytes included, and returns the full path for use after "@" or
    // "<". The stream is a local, so the file is closed before the caller reads it. Writing a name
    // a second time replaces its content, which the tests of changing files depend on.
    std::string Write(const std::string& AName, const std::string& ABytes) {
        const std::string name = folder_.File(AName);
        TFileStream file(name, fmCreate);
        file.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
        return name;
    }
    // A path inside the test's own folder that no test writes, so opening it has to fail.
    std::string Missing() const { return folder_.File("missing.txt"); }
    // A path that exists but is no file, for the cases where opening must fail although the name
    // is there.
    std::string Folder() const { return folder_.Path(); }

    // Standard input becomes AFileName's content until the test ends.
    void ReplaceStandardInput(const std::string& AFileName) {
        // Standard input belongs to the whole process, hence the flag that makes TearDown let go
        // of the file again. Binary mode keeps CR LF pairs as they are where text mode would
        // translate them.
        ASSERT_NE(std::freopen(AFileName.c_str(), "rb", stdin), nullptr);
        stdinReplaced_ = true;
    }
    // Runs before the fixture's members are destroyed, so standard input no longer holds a file in
    // the folder when folder_ goes.
    void TearDown() override {
        if (stdinReplaced_)  // lets the folder go, on Windows too
            (void)std::freopen(FileNamesHaveDriveLetters ? "NUL" : "/dev/null", "rb", stdin);
    }

private:
    test::TTempFolder folder_{"ko-kofetch-body"};
    bool stdinReplaced_ = false;
};

// ---- -d and its siblings

using KofetchBodyText = BodyFilesFixture;

// The joining rule the table checks: a part that is not --json gets a "&" before it unless it is
// the first, even when it or its neighbour is empty. Thus "", "" and "x" give "&&x", and x, the
// JSON object, y, z (the last one JSON too) give x, the object, "&y", then z with nothing between.
TEST_F(KofetchBodyText, ReadsEachKindAndJoinsThePartsAsCurlDoes) {
    // One file read by several kinds shows how they differ: bkData drops CR and LF but keeps the
    // NUL bytes, bkBinary and bkJson keep every byte, bkUrlEncode encodes them, and bkRaw does not
    // open the file but sends the "@" and the path as text.
    const std::string lines = Write("lines.txt", BinaryBytes);
    // The file's own name holds a "=". Were the "@" to win, the part would come out as "n=Q"; as
    // the "=" wins, the text before it is the name and "1" is the content, which gives the
    // argument back unchanged.
    const std::string equals = Write("f=1", "Q");
    struct TCase {
        std::vector<TBodyPart> Parts;
        std::string Expected;
    };
    // For bkUrlEncode the text before the first "=" is a name and stays unencoded, while the rest
    // is encoded: "a b=c d&e" becomes "a b=c+d%26e". An empty name drops its "=" as well, so "=x
    // y" gives "x+y" and a lone "=" gives nothing, though it still gets its "&".
    const TCase cases[] = {
        {{{bkData, "a=1"}, {bkData, "b=2"}}, "a=1&b=2"},
        {{{bkData, ""}, {bkData, ""}, {bkData, "x"}}, "&&x"},
        {{{bkData, "@" + lines}}, "abc\0de\0"s},
        {{{bkBinary, "@" + lines}, {bkBinary, "t"}}, BinaryBytes + "&t"},
        {{{bkRaw, "@" + lines}}, "@" + lines},
        {{{bkJson, "@" + lines}}, BinaryBytes},
        // curl puts no "&" before a --json part, also when it is the second.
        {{{bkData, "x"}, {bkJson, "{\"b\":2}"}, {bkData, "y"}, {bkJson, "z"}}, "x{\"b\":2}&yz"},
        {{{bkJson, ""}, {bkData, "x"}}, "&x"},
        {{{bkUrlEncode, "a b=c d&e"}}, "a b=c+d%26e"},
        {{{bkUrlEncode, "=x y"}, {bkUrlEncode, "x y"}, {bkUrlEncode, "="}}, "x+y&x+y&"},
        {{{bkUrlEncode, "n@" + lines}}, "n=a%0D%0Ab%0Ac%00d%0De%0D%0A%00"},
        {{{bkUrlEncode, "@" + lines}}, "a%0D%0Ab%0Ac%00d%0De%0D%0A%00"},
        // A '=' anywhere wins over an earlier '@', so this names no file.
        {{{bkUrlEncode, "n@" + equals}}, "n@" + equals},
        {{{bkUrlEncode, "x=y@z"}}, "x=y%40z"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(JoinedBodyText(c.Parts), c.Expected);
    }
}

TEST_F(KofetchBodyText, RaisesNamingTheFileItCannotOpen) {
    // The folder must raise the same exception type as a missing file, not read as an empty one.
    const TBodyPart parts[] = {
        {bkData, "@" + Missing()},       {bkBinary, "@" + Missing()},    {bkJson, "@" + Missing()},
        {bkUrlEncode, "n@" + Missing()}, {bkUrlEncode, "@" + Missing()}, {bkData, "@" + Folder()},
    };
    for (const TBodyPart& part : parts) {
        SCOPED_TRACE(part.Text);
        try {
            // A readable part comes first, so the failure of a later part has to end the whole
            // call rather than leave a shortened body.
            JoinedBodyText({{bkData, "first"}, part});
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& failure) {
            // The name expected in the message is what follows the first "@", in quotes: for
            // "n@PATH" that is PATH without the "n@".
            EXPECT_NE(
                failure.Message().find("\"" + part.Text.substr(part.Text.find('@') + 1) + "\""),
                std::string::npos)
                << failure.Message();
        }
    }
}

TEST_F(KofetchBodyText, ReadsStandardInputOnceForTheWholeRun) {
    ReplaceStandardInput(Write("input", "in\r\nput\0"s));
    // The first part takes all the input, and the later ones find it empty instead of failing.
    // They still count in the join: the second adds just "&", the third "&n=".
    EXPECT_EQ(JoinedBodyText({{bkBinary, "@-"}, {bkData, "@-"}, {bkUrlEncode, "n@-"}}),
              "in\r\nput\0&&n="s);
}

TEST(KofetchUrlEncoded, KeepsTheUnreservedBytesAndEncodesEveryOther) {
    // A space becomes "+", so a real "+" has to become %2B to stay distinct. Bytes from 0x80 up
    // check that a byte is not taken for a negative number, and a two-byte UTF-8 character is
    // encoded byte by byte, with upper-case digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b  c", "a+b++c"},
        {"!*'();:@&=+$,/?#[]%", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
        {"\0\x1F\x7F\x80\xFF"s, "%00%1F%7F%80%FF"},
        {"\xC3\xA9\r\n", "%C3%A9%0D%0A"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncoded(text), encoded) << text;
}

TEST(KofetchWithQuery, AppendsTheQueryBeforeAnyFragment) {
    // The fragment starts at the first "#", so a "?" behind it is no query: "x#f?g" still gets its
    // own "?". Before the fragment the joint is "?" without a query, "&" after a query with text,
    // and nothing when the "?" is already the last character.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/x", "http://h/x?q=1"},         {"http://h/x?a=b", "http://h/x?a=b&q=1"},
        {"http://h/x?", "http://h/x?q=1"},        {"http://h/x#f", "http://h/x?q=1#f"},
        {"http://h/x#f?g", "http://h/x?q=1#f?g"}, {"http://h/x?a#f", "http://h/x?a&q=1#f"},
        {"http://h/x?#f", "http://h/x?q=1#f"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(WithQuery(url, "q=1"), expected) << url;
    // An empty query leaves the URL as it was, with no bare "?" added.
    EXPECT_EQ(WithQuery("http://h/x#f", ""), "http://h/x#f");
}

// ---- -F

// One part of a multipart body as a receiver splits it.
struct TParsedPart {
    // The head's lines in order, without their line breaks and without the empty line that ends
    // the head.
    std::vector<std::string> HeadLines;
    std::string Data;
};

// Returns an empty string for any other content type. An empty boundary would have ParseForm split
// at a bare "--", so a caller that wants a clear failure checks for it first.
std::string BoundaryOf(const TRequestBody& ABody) {
    const std::string prefix = "multipart/form-data; boundary=";
    if (!ABody.ContentType.starts_with(prefix)) return {};
    return ABody.ContentType.substr(prefix.size());
}

// The bytes from the stream's start, ACount at a time, with no more than Size() asked for.
std::string ReadWhole(TStream& AStream, std::int64_t AChunk = 64 * 1024) {
    // Starting over from the beginning makes each call a full replay, wherever an earlier read or
    // seek left the stream.
    AStream.Seek(0, soBeginning);
    std::string bytes;
    std::string chunk(static_cast<std::size_t>(AChunk), '\0');
    // A read may return less than the chunk, so only the bytes it reports are added; zero means
    // the end.
    while (const std::int64_t read = AStream.Read(chunk.data(), AChunk))
        bytes.append(chunk.data(), static_cast<std::size_t>(read));
    return bytes;
}

// Splits ABytes at the delimiter lines of RFC 7578 for ABoundary; a layout that breaks them
// fails the test.
std::vector<TParsedPart> ParseForm(const std::string& ABytes, const std::string& ABoundary) {
    const std::string delimiter = "--" + ABoundary;
    std::vector<TParsedPart> parts;
    EXPECT_TRUE(ABytes.starts_with(delimiter + "\r\n"));
    std::size_t at = delimiter.size() + 2;
    for (;;) {
        // The line break before a delimiter belongs to the delimiter, not to the data. Searching
        // for both together leaves a part's own final line break in its data.
        const std::size_t next = ABytes.find("\r\n" + delimiter, at);
        if (next == std::string::npos) {
            ADD_FAILURE() << "no closing delimiter";
            return parts;
        }
        const std::string part = ABytes.substr(at, next - at);
        const std::size_t headEnd = part.find("\r\n\r\n");
        EXPECT_NE(headEnd, std::string::npos) << part;
        TParsedPart parsed;
        // The bound lies just behind the line break of the last head line. For "A: 1", two line
        // breaks and data, headEnd is 4: the first pass takes "A: 1" and moves to 6, which is not
        // below 6, so the empty line is not taken as a head line.
        for (std::size_t line = 0; line < headEnd + 2;) {
            const std::size_t end = part.find("\r\n", line);
            parsed.HeadLines.push_back(part.substr(line, end - line));
            line = end + 2;
        }
        parsed.Data = part.substr(headEnd + 4);
        parts.push_back(parsed);
        at = next + 2 + delimiter.size();
        // Compares the whole remainder, so the closing delimiter counts only when nothing follows
        // it. Otherwise a line break and another part must come next.
        if (ABytes.compare(at, std::string::npos, "--\r\n") == 0) return parts;
        EXPECT_EQ(ABytes.compare(at, 2, "\r\n"), 0);
        at += 2;
    }
}

using KofetchMultipart = BodyFilesFixture;

// A "@" file sends its name without the folders, a "<" file only its content, even when a filename
// is given. The type comes from the extension in any case (.PNG is image/png) and falls back to
// application/octet-stream for a file. Either name can supply it: pic.PNG sent as "x" stays
// image/png, and noext sent as a.gif becomes image/gif.
TEST_F(KofetchMultipart, SendsEachKindOfPartWithTheHeadCurlGivesIt) {
    const std::string binary = Write("up.bin", BinaryBytes);
    const std::string json = Write("d.json", "{\"a\":1}\n");
    const std::string text = Write("in.txt", "y\n");
    const std::string picture = Write("pic.PNG", "png");
    const std::string plain = Write("noext", "q");
    struct TCase {
        std::string Part;
        std::string Disposition;  // after "Content-Disposition: form-data; "
        std::string Type;         // "": no Content-Type line
        std::string Data;
    };
    // Unquoted text loses its outer spaces. In quotes, a backslash escapes only a quote or a
    // backslash, so "\x" keeps both characters, and a quote that is never closed is plain text.
    // After type=, pieces that are no known modifier stay part of the type, as charset=utf-8 and
    // bogus do. Modifier names ignore case, an empty modifier is skipped, and of two types the
    // last wins.
    const TCase cases[] = {
        {"text=hello world", "name=\"text\"", "", "hello world"},
        {"e=", "name=\"e\"", "", ""},
        {"s= spaced  ", "name=\"s\"", "", "spaced"},
        {"file=@" + binary, "name=\"file\"; filename=\"up.bin\"", "application/octet-stream",
         BinaryBytes},
        {"j=@" + json, "name=\"j\"; filename=\"d.json\"", "application/octet-stream",
         "{\"a\":1}\n"},
        {"u=@" + text, "name=\"u\"; filename=\"in.txt\"", "text/plain", "y\n"},
        {"v=<" + json, "name=\"v\"", "", "{\"a\":1}\n"},
        {"w=<" + text + ";filename=ignored.txt;type=text/x", "name=\"w\"", "text/x", "y\n"},
        {"t=@" + json + ";type=text/x-foo;filename=other.name",
         "name=\"t\"; filename=\"other.name\"", "text/x-foo", "{\"a\":1}\n"},
        {"g=@" + picture + ";filename=x", "name=\"g\"; filename=\"x\"", "image/png", "png"},
        {"n=@" + plain + "; FileName=a.gif", "name=\"n\"; filename=\"a.gif\"", "image/gif", "q"},
        {"f=b;filename=z.txt", "name=\"f\"; filename=\"z.txt\"", "text/plain", "b"},
        {"p=\"a;b\\\"c\\\\d\\x\"", "name=\"p\"", "", "a;b\"c\\d\\x"},
        {"q=\"open", "name=\"q\"", "", "\"open"},
        {"c=1;type=text/plain;charset=utf-8;bogus;filename=\"k;\\\"\"",
         "name=\"c\"; filename=\"k;%22\"", "text/plain;charset=utf-8;bogus", "1"},
        {"d=1;;TYPE=text/a ;type=text/b;", "name=\"d\"", "text/b;", "1"},
    };
    // The cases are sent as one body, so a part that spoils the layout also shows in its
    // neighbours.
    std::vector<std::string> texts;
    for (const TCase& c : cases) texts.push_back(c.Part);
    const TRequestBody body = MultipartBody(texts);
    const std::string boundary = BoundaryOf(body);
    ASSERT_FALSE(boundary.empty()) << body.ContentType;
    const std::vector<TParsedPart> parts = ParseForm(ReadWhole(*body.Source), boundary);
    // Stops the test on a wrong count, since the loop uses the index of a part to pick its case.
    ASSERT_EQ(parts.size(), std::size(cases));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Part);
        std::vector<std::string> head = {"Content-Disposition: form-data; " + c.Disposition};
        if (!c.Type.empty()) head.push_back("Content-Type: " + c.Type);
        // Comparing the full list makes an unexpected extra head line fail too, such as a
        // Content-Type where none belongs.
        EXPECT_EQ(parts[i].HeadLines, head);
        EXPECT_EQ(parts[i].Data, c.Data);
    }
}

TEST_F(KofetchMultipart, MakesADifferentLongBoundaryForEachBody) {
    // Both bodies have the same part, so a difference can come only from how the boundary is made.
    const TRequestBody first = MultipartBody({"a=1"});
    const TRequestBody second = MultipartBody({"a=1"});
    const std::string boundary = BoundaryOf(first);
    ASSERT_GE(boundary.size(), 48u);
    // The first 24 characters are dashes and the next is not. With the minimum of 48 that leaves
    // at least 24 letters and digits, which the search from index 24 checks.
    EXPECT_EQ(boundary.find_first_not_of('-'), 24u);
    EXPECT_EQ(boundary.find_first_not_of(
                  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 24),
              std::string::npos);
    EXPECT_LE(boundary.size(), 70u) << "RFC 2046's longest";
    EXPECT_NE(boundary, BoundaryOf(second));
}

TEST_F(KofetchMultipart, HostileNamesStayInsideTheirQuotesAndLines) {
    const std::string file = Write("up.bin", "x");
    // The name runs to the first "=", so the first part's name holds a quote and three line
    // breaks. Sent raw, they would end the quoted name and begin head lines of their own; they go
    // out as %22, %0D and %0A instead. The quoted filename is unescaped first and then encoded the
    // same way, while a backslash in a name stays as it is.
    const TRequestBody body = MultipartBody({
        "a\"b\r\nX-Injected: 1\r\n\r\nc=1",
        "n=@" + file + ";filename=\"q\\\"\r\nX-Injected: 2\"",
        "\\\"=2",
    });
    const std::vector<TParsedPart> parts = ParseForm(ReadWhole(*body.Source), BoundaryOf(body));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].HeadLines,
              std::vector<std::string>{"Content-Disposition: form-data; "
                                       "name=\"a%22b%0D%0AX-Injected: 1%0D%0A%0D%0Ac\""});
    EXPECT_EQ(parts[0].Data, "1");
    EXPECT_EQ(parts[1].HeadLines,
              (std::vector<std::string>{"Content-Disposition: form-data; name=\"n\"; "
                                        "filename=\"q%22%0D%0AX-Injected: 2\"",
                                        "Content-Type: application/octet-stream"}));
    EXPECT_EQ(parts[2].HeadLines,
              std::vector<std::string>{"Content-Disposition: form-data; name=\"\\%22\""});
}

TEST_F(KofetchMultipart, GivesTheSameBytesInAnyChunksAndAfterEachSeekToTheStart) {
    const std::string content = test::RandomBytes(20000, test::NewSeed()) + BinaryBytes;
    const std::string file = Write("random.bin", content);
    const std::string small = Write("small.txt", BinaryBytes);
    // Text, a large file, a small one and an empty one in a row make the stream pass between its
    // own text and file content several times.
    const TRequestBody body =
        MultipartBody({"a=1", "r=@" + file, "s=<" + small, "empty=<" + Write("empty", "")});
    TStream& stream = *body.Source;
    const std::string whole = ReadWhole(stream);
    // The size has to match the bytes delivered exactly, because it is known before they are read.
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(whole.size()));
    const std::vector<TParsedPart> parts = ParseForm(whole, BoundaryOf(body));
    ASSERT_EQ(parts.size(), 4u);
    // Comparing inside EXPECT_TRUE keeps thousands of random bytes out of a failure's output.
    EXPECT_TRUE(parts[1].Data == content) << "the file's bytes differ";
    EXPECT_EQ(parts[2].Data, BinaryBytes);
    EXPECT_EQ(parts[3].Data, "");
    // Small chunks end at many places, among them inside delimiters and at the edges of files;
    // 4096 lets one read span several pieces.
    for (const std::int64_t chunk : {1, 7, 4096})
        EXPECT_TRUE(ReadWhole(stream, chunk) == whole) << "read " << chunk << " at a time";
    // A client sends the body again after a challenge, also when it stopped inside a file.
    std::string partial(whole.find(content) + 5000, '\0');
    stream.Seek(0, soBeginning);
    stream.ReadBuffer(partial.data(), static_cast<std::int64_t>(partial.size()));
    EXPECT_TRUE(ReadWhole(stream) == whole) << "read again from inside the file";
    // From a position inside the file, as a reader that resumes would ask for it.
    const std::int64_t middle = static_cast<std::int64_t>(whole.find(content) + 1234);
    // Seek has to find the right piece and the offset within it, not just return to the start.
    EXPECT_EQ(stream.Seek(middle, soBeginning), middle);
    EXPECT_EQ(stream.Position(), middle);
    std::string rest(whole.size() - static_cast<std::size_t>(middle), '\0');
    stream.ReadBuffer(rest.data(), static_cast<std::int64_t>(rest.size()));
    EXPECT_TRUE(rest == whole.substr(static_cast<std::size_t>(middle)));
    char extra = 0;
    // At the end a read returns 0 and does not raise, which is what ends the loop in ReadWhole.
    EXPECT_EQ(stream.Read(&extra, 1), 0);
    EXPECT_EQ(stream.Seek(0, soEnd), stream.Size());
}

// The stream holds no copy of a file: bytes changed in place after the body was made are the
// bytes it sends, and a file that changes its size fails the read instead of the length sent.
TEST_F(KofetchMultipart, ReadsFilesAsItIsReadAndRefusesOnesThatChangedSize) {
    const std::string content = test::RandomBytes(8 * 1024 * 1024, test::NewSeed());
    const std::string file = Write("large.bin", content);
    const TRequestBody body = MultipartBody({"big=@" + file});
    TStream& stream = *body.Source;
    std::string changed = content;
    // Replacing 5 bytes with 7 makes the text 2 bytes longer, and the resize below cuts it back,
    // so the file ends in "CHANG" at its old length. Only the content differs, which the stream
    // has to accept.
    changed.replace(changed.size() - 5, 5, "CHANGED");
    changed.resize(content.size());
    Write("large.bin", changed);
    const std::vector<TParsedPart> parts = ParseForm(ReadWhole(stream), BoundaryOf(body));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(parts[0].Data == changed);

    // One size is too short and one is 4 bytes too long. Both use the same stream, so a failed
    // read must not keep the next one from checking the file again.
    for (const std::string& resized : {content.substr(0, 100), content + "more"}) {
        SCOPED_TRACE(resized.size());
        Write("large.bin", resized);
        try {
            ReadWhole(stream);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& failure) {
            EXPECT_NE(failure.Message().find("\"" + file + "\" changed its size"),
                      std::string::npos)
                << failure.Message();
        }
    }
}

// A file that grows while it is read: its announced size is sent, then the read fails.
TEST_F(KofetchMultipart, RefusesAFileThatGrowsWhileItIsRead) {
    const std::string file = Write("grows.bin", "0123456789");
    const TRequestBody body = MultipartBody({"g=@" + file, "after=1"});
    TStream& stream = *body.Source;
    // A first full read shows where the file's bytes begin behind the part's head.
    const std::string whole = ReadWhole(stream);
    // Up to the file's last byte, so that the stream has not yet looked beyond it.
    std::string start(whole.find("0123456789") + 10, '\0');
    stream.Seek(0, soBeginning);
    stream.ReadBuffer(start.data(), static_cast<std::int64_t>(start.size()));
    {
        // The inner block closes this stream, so the added byte is in the file before the next
        // read.
        TFileStream append(file, fmOpenWrite);
        append.Seek(0, soEnd);
        append.WriteBuffer("x", 1);
    }
    char rest[64];
    // The buffer has room for what follows the file, so without the check this read would go on to
    // the next delimiter and hide the extra byte.
    EXPECT_THROW(stream.Read(rest, sizeof rest), EReadError);
}

TEST_F(KofetchMultipart, RefusesAMalformedPartQuotingIt) {
    const std::string file = Write("in.txt", "y");
    // The second text is only a piece of the message. Spaces are trimmed before the check, so "n=<
    // " names no file. An unknown modifier is reported without its value, and a type needs a
    // slash. A line break in a type is refused, whereas one in a name is encoded.
    const std::pair<std::string, std::string> cases[] = {
        {"noequals", "needs NAME=TEXT, NAME=@FILE or NAME=<FILE"},
        {"=1", "needs NAME=TEXT"},
        {"n=@", "names no file"},
        {"n=< ;type=a/b", "names no file"},
        {"n=a;b", "unknown modifier \"b\""},
        {"n=@" + file + ";size=1", "unknown modifier \"size\""},
        {"n=a;headers=X-A: 1", "does not support \";headers=\""},
        {"n=a;encoder=base64", "does not support \";encoder=\""},
        {"n=a;type=text", "\"text\" is not a content type"},
        {"n=a;type=", "\"\" is not a content type"},
        {"n=a;type=\"a;b\"", "is not a content type"},
        {"n=a;type=a/b\r\nX: 1", "is not a content type"},
        {"n=\"a\"x", "text follows a closing quote"},
    };
    for (const auto& [part, reason] : cases) {
        SCOPED_TRACE(part);
        try {
            // The valid part in front shows that one bad part refuses the whole body.
            MultipartBody({"good=1", part});
            ADD_FAILURE() << "no error";
        } catch (const EKofetchUsage& failure) {
            // The part is quoted exactly as it was given, line breaks included, so a user can tell
            // which of several -F options is meant.
            EXPECT_TRUE(failure.Message().starts_with("-F part \"" + part + "\": "))
                << failure.Message();
            EXPECT_NE(failure.Message().find(reason), std::string::npos) << failure.Message();
        }
    }
}

TEST_F(KofetchMultipart, RaisesNamingAFileItCannotSendBeforeTakingStandardInput) {
    ReplaceStandardInput(Write("input", "kept"));
    for (const std::string& name : {Missing(), Folder()}) {
        SCOPED_TRACE(name);
        for (const std::string& part : {"f=@" + name, "f=<" + name}) {
            try {
                // The part that takes standard input stands before the bad file. Working through
                // the parts strictly in order would use up the input before the failure.
                MultipartBody({"in=@-", part});
                ADD_FAILURE() << "no error";
            } catch (const EFOpenError& failure) {
                EXPECT_NE(failure.Message().find("\"" + name + "\""), std::string::npos)
                    << failure.Message();
            }
        }
    }
    // After four refused bodies the input is still complete, so none of them read from it.
    EXPECT_EQ(JoinedBodyText({{bkBinary, "@-"}}), "kept");
}

TEST_F(KofetchMultipart, SendsStandardInputOnceUnderTheNameDash) {
    ReplaceStandardInput(Write("input", "in\0put\r\n"s));
    // The first part takes the whole input and the other two are sent empty, without an error.
    const TRequestBody body = MultipartBody({"a=@-", "b=<-", "c=@-;filename=x.txt"});
    const std::string whole = ReadWhole(*body.Source);
    EXPECT_EQ(body.Source->Size(), static_cast<std::int64_t>(whole.size()));
    const std::vector<TParsedPart> parts = ParseForm(whole, BoundaryOf(body));
    ASSERT_EQ(parts.size(), 3u);
    // The name is a dash and there is no Content-Type line, unlike a file without a known
    // extension. The third part gets a type only because its given filename ends in .txt.
    EXPECT_EQ(parts[0].HeadLines, std::vector<std::string>{"Content-Disposition: form-data; "
                                                           "name=\"a\"; filename=\"-\""});
    EXPECT_EQ(parts[0].Data, "in\0put\r\n"s);
    EXPECT_EQ(parts[1].Data, "");
    EXPECT_EQ(
        parts[2].HeadLines,
        (std::vector<std::string>{"Content-Disposition: form-data; name=\"c\"; filename=\"x.txt\"",
                                  "Content-Type: text/plain"}));
    EXPECT_EQ(parts[2].Data, "");
    // Standard input cannot be read a second time, so sending the body again depends on the bytes
    // the stream kept.
    EXPECT_TRUE(ReadWhole(*body.Source) == whole) << "the copy is read again";
}

}  // namespace
}  // namespace ko::kofetch

#endif
