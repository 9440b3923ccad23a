#include "ko/platform/Streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ko/platform/OSServices.h"
#include "support/TempFolder.h"

namespace ko {
namespace {

using test::TTempFolder;

// Rewinds first, so the caller's position does not matter, and leaves the stream at its end.
// ReadBuffer raises an error if fewer bytes arrive than Size promised.
std::string ReadAll(TStream& Stream) {
    std::string text(static_cast<std::size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    Stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    return text;
}

void WriteText(TStream& Stream, const std::string& Text) {
    Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

// T cannot be deduced and must be named by the caller. An exception of another type passes through
// and fails the test in gtest.
template <class T>
void ExpectMessage(const std::function<void()>& Call, const std::string& Message) {
    try {
        Call();
        ADD_FAILURE() << "no exception, expected: " << Message;
    } catch (const T& e) {
        EXPECT_EQ(e.Message(), Message);
    }
}

// The same contract for every kind of read-write stream.
class StreamContractTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use stream_
        // without a null check.
        ASSERT_TRUE(folder_.Ready());
        std::string kind = GetParam();
        if (kind == "memory")
            stream_ = std::make_unique<TMemoryStream>();
        else if (kind == "string")
            stream_ = std::make_unique<TStringStream>();
        else
            stream_ = std::make_unique<TFileStream>(folder_.File("contract"), fmCreate);
    }

    TTempFolder folder_{"ko-streams"};
    std::unique_ptr<TStream> stream_;
};

TEST_P(StreamContractTest, WriteMovesPositionAndGrowsSize) {
    TStream& s = *stream_;
    EXPECT_EQ(s.Size(), 0);
    WriteText(s, "hello");
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Size(), 5);
    s.SetPosition(1);
    // Writing inside the content overwrites it: two bytes at position 1 end at 3 and the size
    // stays 5.
    WriteText(s, "EL");
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(ReadAll(s), "hELlo");
}

TEST_P(StreamContractTest, SeekFromEachOrigin) {
    TStream& s = *stream_;
    WriteText(s, "0123456789");
    EXPECT_EQ(s.Seek(3, soBeginning), 3);
    EXPECT_EQ(s.Seek(2, soCurrent), 5);
    EXPECT_EQ(s.Seek(-1, soCurrent), 4);
    // With ten bytes, -2 from the end is 8, while -11 would be -1 and is refused below.
    EXPECT_EQ(s.Seek(-2, soEnd), 8);
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 1);
    EXPECT_EQ(c, '8');
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(s.Seek(-11, soEnd), EStreamError);
}

TEST_P(StreamContractTest, ReadPastTheEndIsShortThenEmpty) {
    TStream& s = *stream_;
    WriteText(s, "abc");
    s.SetPosition(1);
    char buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(s.Read(buffer, 8), 0);
    // A position past the end is allowed; reading there gives 0 bytes and no error.
    s.SetPosition(10);
    EXPECT_EQ(s.Read(buffer, 8), 0);
    s.SetPosition(2);
    // ReadBuffer wants the full count: one byte is left after position 2 but two are asked for.
    ExpectMessage<EReadError>([&] { s.ReadBuffer(buffer, 2); }, "Stream read error");
}

TEST_P(StreamContractTest, WriteBeyondTheEndFillsWithZeros) {
    TStream& s = *stream_;
    WriteText(s, "ab");
    s.SetPosition(4);
    WriteText(s, "c");
    // The explicit length is needed, as a plain literal would end at its first zero byte.
    // Positions 2 and 3 are the gap.
    EXPECT_EQ(ReadAll(s), std::string("ab\0\0c", 5));
}

TEST_P(StreamContractTest, SetSizeTruncatesAndExtends) {
    TStream& s = *stream_;
    WriteText(s, "abcdef");
    s.SetSize(3);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(ReadAll(s), "abc");
    // Growing again after the cut must give zeros and not bring back the old "de".
    s.SetSize(5);
    EXPECT_EQ(ReadAll(s), std::string("abc\0\0", 5));
    EXPECT_THROW(s.SetSize(-1), EStreamError);
}

TEST_P(StreamContractTest, CopyFromTakesCountOrWholeSource) {
    TStringStream source("0123456789");
    source.SetPosition(4);
    EXPECT_EQ(stream_->CopyFrom(&source, 3), 3);
    EXPECT_EQ(source.Position(), 7);
    // A count of 0 ignores the source position, now 7, and rewinds. The target goes on after
    // "456", giving 3 + 10 = 13 bytes.
    EXPECT_EQ(stream_->CopyFrom(&source, 0), 10);  // whole source, from its start
    EXPECT_EQ(ReadAll(*stream_), "4560123456789");
    source.SetPosition(8);
    // Two bytes remain after position 8, so a request for three raises an error.
    EXPECT_THROW(stream_->CopyFrom(&source, 3), EReadError);
}

// These names select the branch in SetUp. A name it does not know gets a file stream, so a new
// kind needs its own branch there.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamContractTest, ::testing::Values("memory", "string", "file"));

TEST(StreamsTest, CopyFromMovesMoreThanOneChunk) {
    std::string big(200'000, '\0');
    // The pattern repeats after 251 bytes, out of step with power-of-two block sizes, so a swapped
    // or repeated block of such a size shows up.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    TStringStream source(big);
    TMemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(&source, 0), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(ReadAll(dest), big);
}

TEST(StreamsTest, StringStreamKeepsEveryByte) {
    TStringStream stream(std::string("a\0b", 3));
    // Moves to the end so that the write appends and leaves the first three bytes alone.
    stream.Seek(0, soEnd);
    WriteText(stream, std::string("\xFF\0", 2));
    EXPECT_EQ(stream.DataString(), std::string("a\0b\xFF\0", 5));
}

TEST(StreamsTest, NullStreamCountsWhatIsWrittenAndKeepsNothing) {
    TNullStream sink;
    const std::string bytes(100000, 'x');
    for (int i = 0; i < 3; ++i)
        sink.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(sink.Size(), 300000);
    EXPECT_EQ(sink.Position(), 300000);
    char buffer[4];
    sink.SetPosition(0);
    // Size counts 300000 bytes, yet even a read from the start returns nothing.
    EXPECT_EQ(sink.Read(buffer, sizeof buffer), 0);
    sink.SetSize(10);
    EXPECT_EQ(sink.Size(), 10);
    EXPECT_EQ(sink.Position(), 0);
    EXPECT_THROW(sink.SetSize(-1), EStreamError);
}

TEST(StreamsTest, MemoryStreamClearEmptiesAndRewinds) {
    TMemoryStream stream;
    WriteText(stream, "abc");
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ready()); }
    TTempFolder folder_{"ko-streams"};
};

TEST_F(FileStreamTest, MemoryStreamSavesAndLoadsFiles) {
    std::string name = folder_.File("saved");
    TMemoryStream out;
    WriteText(out, std::string("line\r\n\0end", 10));
    out.SaveToFile(name);
    TMemoryStream in;
    // This text is longer than the file's ten bytes, so a load that left old content behind would
    // be noticed.
    WriteText(in, "previous content");
    in.LoadFromFile(name);
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(ReadAll(in), std::string("line\r\n\0end", 10));
}

TEST_F(FileStreamTest, OpenModes) {
    std::string name = folder_.File("modes");
    {
        // Each block closes its stream before the next one opens the file, so no two modes
        // overlap.
        TFileStream created(name, fmCreate);
        WriteText(created, "abcdef");
    }
    {
        TFileStream writer(name, fmOpenWrite);
        EXPECT_EQ(writer.Size(), 6);  // opening for writing keeps the content
        // Opening for writing starts at position 0, so "XY" replaces "ab" and the rest stays.
        WriteText(writer, "XY");
        char c;
        EXPECT_THROW(writer.Read(&c, 1), EReadError);
    }
    {
        TFileStream reader(name, fmOpenRead);
        EXPECT_EQ(reader.FileName(), name);
        EXPECT_EQ(ReadAll(reader), "XYcdef");
        EXPECT_THROW(WriteText(reader, "z"), EWriteError);
    }
    TFileStream recreated(name, fmCreate);
    EXPECT_EQ(recreated.Size(), 0);
}

// The reason is the system's own text of the failure it reports: an errno value on Linux, a
// system error code on Windows (whose texts differ between Windows and wine).
struct TOpenFailureReasons {
    std::string Missing, MissingFolder, Busy;
};

TOpenFailureReasons SystemReasons() {
    if (OperatingSystemFamily() == osWindows) {
        constexpr std::uint32_t FileNotFound = 2, PathNotFound = 3, SharingViolation = 32;
        return {SystemErrorText(FileNotFound), SystemErrorText(PathNotFound),
                SystemErrorText(SharingViolation)};
    }
    return {"No such file or directory", "No such file or directory",
            "Resource temporarily unavailable"};
}

TEST_F(FileStreamTest, OpenFailuresNameTheFileAndTheReason) {
    std::string missing = folder_.File("missing");
    std::string inMissingFolder = folder_.File("no/such");
    const TOpenFailureReasons reasons = SystemReasons();
    ExpectMessage<EFOpenError>([&] { TFileStream(missing, fmOpenRead); },
                               "Cannot open file \"" + missing + "\". " + reasons.Missing);
    ExpectMessage<EFOpenError>([&] { TFileStream(missing, fmOpenReadWrite); },
                               "Cannot open file \"" + missing + "\". " + reasons.Missing);
    ExpectMessage<EFCreateError>(
        [&] { TFileStream(inMissingFolder, fmCreate); },
        "Cannot create file \"" + inMissingFolder + "\". " + reasons.MissingFolder);
    ExpectMessage<EFOpenError>([&] { TMemoryStream().LoadFromFile(missing); },
                               "Cannot open file \"" + missing + "\". " + reasons.Missing);
    ExpectMessage<EFOpenError>([&] { TReadFileExclusiveStream{missing}; },
                               "Cannot open file \"" + missing + "\". " + reasons.Missing);
}

TEST_F(FileStreamTest, ExclusiveReadKeepsWritersOut) {
    std::string name = folder_.File("locked");
    TMemoryStream content;
    WriteText(content, "payload");
    content.SaveToFile(name);

    const std::string reason = SystemReasons().Busy;
    std::string busy = "Cannot open file \"" + name + "\". " + reason;
    {
        TReadFileExclusiveStream reader(name);
        TReadFileExclusiveStream secondReader(name);  // readers share the file
        EXPECT_EQ(ReadAll(reader), "payload");
        EXPECT_THROW(WriteText(reader, "x"), EWriteError);
        ExpectMessage<EFOpenError>([&] { TFileStream(name, fmOpenWrite); }, busy);
        ExpectMessage<EFCreateError>([&] { TFileStream(name, fmCreate); },
                                     "Cannot create file \"" + name + "\". " + reason);
    }
    {
        TFileStream writer(name, fmOpenReadWrite);
        ExpectMessage<EFOpenError>([&] { TReadFileExclusiveStream{name}; }, busy);
    }
    TReadFileExclusiveStream reader(name);  // the writer has gone
    EXPECT_EQ(ReadAll(reader), "payload");
}

}  // namespace
}  // namespace ko
