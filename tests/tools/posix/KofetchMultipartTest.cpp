// -F's multipart stream read by a parser that is not ours: Python's email package, which splits
// the body at its boundary the way a receiving server does, and reports any defect it finds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchBody.h"
#include "support/ChildProcess.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"

namespace ko::kofetch {
namespace {

using namespace std::string_literals;

// Prints a line per part: its disposition, name, filename and Content-Type ("-" for none) and
// its decoded data, each in hexadecimal; exits with a message on any defect of the body.
const char* const PartLister = R"(
import sys, email.parser, email.policy
content_type, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as body:
    raw = b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
if not message.is_multipart() or message.defects:
    sys.exit("not a clean multipart body: %r" % message.defects)
def hexed(value):
    return "-" if value is None else str(value).encode("utf-8", "surrogateescape").hex()
for part in message.iter_parts():
    if part.defects:
        sys.exit("a part with defects: %r" % part.defects)
    disposition = part["content-disposition"]
    fields = [disposition.content_disposition, disposition.params.get("name"),
              disposition.params.get("filename"), part["content-type"]]
    print(" ".join(hexed(field) for field in fields), part.get_payload(decode=True).hex())
)";

// Writes two lower-case digits a byte, the form Python's hex() prints, so that ListedPart's lines
// compare with PartLister's as plain text. Line breaks and spaces in the data become digits too,
// and cannot split a line of the listing.
std::string Hex(const std::string& ABytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : ABytes) {
        // The cast has to come before the shift: where char is signed, 0xFF would be -1 and index
        // before the table. Cast first, it gives 15 and 15, "ff".
        hex += Digits[static_cast<unsigned char>(byte) >> 4];
        hex += Digits[static_cast<unsigned char>(byte) & 0x0F];
    }
    return hex;
}

// The line PartLister prints for a part; "" for a field the part has not.
std::string ListedPart(const std::string& AName, const std::string& AFileName,
                       const std::string& AType, const std::string& AData) {
    // PartLister prints "-" for a field that is None, so an empty text stands here for an absent
    // field.
    const auto field = [](const std::string& AText) { return AText.empty() ? "-" : Hex(AText); };
    // The data goes through Hex and not through field, because the script prints no "-" for it:
    // the line of an empty part ends in a space after the last "-".
    return Hex("form-data") + " " + field(AName) + " " + field(AFileName) + " " + field(AType) +
           " " + Hex(AData);
}

// Read in binary so that no line ending is translated. A file that does not open gives "", which
// the test then meets as too few lines.
std::string FileText(const std::string& AFileName) {
    std::ifstream file(AFileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns the full path, ready to stand behind "@" or "<" in a form option. The stream is a local,
// so its life ends before the caller uses the name.
std::string WriteFile(const test::TTempFolder& AFolder, const std::string& AName,
                      const std::string& ABytes) {
    const std::string name = AFolder.File(AName);
    TFileStream file(name, fmCreate);
    file.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    return name;
}

TEST(KofetchMultipartPython, EmailParserReadsBackEveryPartByteForByte) {
    const std::string python = test::FindProgram("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    test::TTempFolder folder("ko-kofetch-form");
    ASSERT_TRUE(folder.Ready());
    // The s suffix keeps the zero byte; a plain literal would end at "c". The bytes mix lone CR,
    // lone LF and CRLF with dashes, and end in a CRLF that must stay apart from the one before the
    // boundary.
    const std::string binaryBytes = "a\r\nb\nc\0d\re\r\n\xFF\xFE--\r\n"s;
    const std::string binary = WriteFile(folder, "up.bin", binaryBytes);
    // Three bytes over a mebibyte, so that copying in blocks of a power of two ends with a short
    // one.
    const std::string large = test::RandomBytes(1024 * 1024 + 3, test::NewSeed());
    const std::string largeFile = WriteFile(folder, "large.dat", large);
    const std::string text = WriteFile(folder, "notes.txt", "line one\nline two\n");

    // "=@" sends a file as an upload with its name, "=<" only its text as an ordinary field. The
    // last name holds a quote and a line break, which written raw would end the quoted name and
    // start a header line of its own.
    const TRequestBody body = MultipartBody({
        "greeting=hello world",
        "empty=",
        "file=@" + binary,
        "large=@" + largeFile + ";type=application/x-large",
        "notes=<" + text,
        "renamed=@" + text + ";filename=\"a;b.html\"",
        "a\"b\r\nX-Injected: 1=hostile",
    });
    const std::string bodyFile = folder.File("body");
    {
        TFileStream out(bodyFile, fmCreate);
        // A count of 0 asks for the whole source, which the comparison with Size() checks. The
        // block around the stream ends its life before Python opens the file.
        EXPECT_EQ(out.CopyFrom(body.Source.get(), 0), body.Source->Size());
    }
    const std::string listing = folder.File("listing");
    // The boundary is named in the Content-Type, so the script gets that as an argument and puts
    // it before the body as a header.
    test::ChildProcess lister(python, {"-c", PartLister, body.ContentType, bodyFile}, listing);
    ASSERT_EQ(lister.WaitForExit(60000), "exit code 0") << FileText(listing);

    // In the order of the options above. The type of "renamed" follows the filename given to it,
    // .html, and not the .txt of the file read.
    const std::vector<std::string> expected = {
        ListedPart("greeting", "", "", "hello world"),
        ListedPart("empty", "", "", ""),
        ListedPart("file", "up.bin", "application/octet-stream", binaryBytes),
        ListedPart("large", "large.dat", "application/x-large", large),
        ListedPart("notes", "", "", "line one\nline two\n"),
        ListedPart("renamed", "a;b.html", "text/html", "line one\nline two\n"),
        ListedPart("a%22b%0D%0AX-Injected: 1", "", "", "hostile"),
    };
    std::vector<std::string> listed;
    std::istringstream lines(FileText(listing));
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    // Must stop the test on a mismatch, since the loop below indexes listed up to the size of
    // expected.
    ASSERT_EQ(listed.size(), expected.size()) << FileText(listing).substr(0, 2000);
    // Compared inside EXPECT_TRUE because the line of the large part has over two million digits,
    // which EXPECT_EQ would print on a failure.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(listed[i] == expected[i]) << "part " << i << ":\n"
                                              << listed[i].substr(0, 400) << "\nnot\n"
                                              << expected[i].substr(0, 400);
}

}  // namespace
}  // namespace ko::kofetch

#endif
