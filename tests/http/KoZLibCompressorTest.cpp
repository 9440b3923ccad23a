/*
 * Feeds zlib, raw deflate and gzip bytes to three decoding methods of TKoZLibCompressor and checks
 * the text that comes out or the message that is raised. Decode runs one method, passed as a
 * member pointer, from one string stream into another. FailureOf runs Decode and turns an
 * EKoException into its message, so that failures are compared as strings too. The inputs come
 * from the test fixtures, whole, cut short or with bytes changed.
 */
#include "ko/http/KoZLibCompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/Streams.h"
#include "support/ZLibFixtures.h"

namespace ko {
namespace {

using test::GzipHeaderParts;

std::string Decode(void (TKoZLibCompressorBase::*AStep)(TStream*, TStream*),
                   const std::string& AEncoded, const std::string& AAlreadyThere = {}) {
    TKoZLibCompressor compressor(nullptr);
    TStringStream input(AEncoded);
    TStringStream output(AAlreadyThere);
    // Puts the write position after AAlreadyThere, so that decoded bytes follow it instead of
    // overwriting it.
    output.Seek(0, soEnd);
    (compressor.*AStep)(&input, &output);
    return output.DataString();
}

std::string Inflated(const std::string& AEncoded) {
    return Decode(&TKoZLibCompressorBase::Inflate, AEncoded);
}

// The message of the EKoException the decoding raises; "" when it raises nothing.
std::string FailureOf(void (TKoZLibCompressorBase::*AStep)(TStream*, TStream*),
                      const std::string& AEncoded) {
    try {
        Decode(AStep, AEncoded);
    } catch (const EKoException& e) {
        return e.Message();
    }
    // Empty text stands for success. An exception that is not an EKoException is not caught here
    // and fails the test.
    return {};
}

std::string InflateFailure(const std::string& AEncoded) {
    return FailureOf(&TKoZLibCompressorBase::Inflate, AEncoded);
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.rfind(APrefix, 0) == 0;
}

// Plain texts that cross the decoder's 64 KiB pieces on input (random) and output (repetitive).
std::vector<std::string> SamplePlainTexts() {
    // The fixed seed and the left-to-right evaluation of a braced list make the generator serve
    // the entries in the same order on each run.
    std::mt19937 random(1950);
    return {"",
            "a",
            "Hello, compressed world!\n",
            test::RandomText(random, 1000),
            test::RandomText(random, 300 * 1024),
            std::string(1 << 20, 'x') + test::RandomText(random, 17)};
}

const std::string InflatePrefix = "Decompression failed: ";

TEST(KoZLibCompressor, InflatesZLibStreamsWithAndWithoutCheckValue) {
    for (const std::string& plain : SamplePlainTexts()) {
        SCOPED_TRACE(plain.size());
        const std::string stream = test::ZLibStream(plain);
        EXPECT_EQ(Inflated(stream), plain);
        // A zlib stream ends with a four-byte Adler-32. Leaving out all four bytes still decodes;
        // the next test shows that leaving out one to three does not.
        EXPECT_EQ(Inflated(stream.substr(0, stream.size() - 4)), plain);
    }
}

TEST(KoZLibCompressor, InflateRaisesForEveryCutInsideTheDeflateData) {
    std::mt19937 random(7);
    const std::string plain = test::RandomText(random, 300) + std::string(300, 'z');
    const std::string stream = test::ZLibStream(plain);
    const std::size_t deflateEnd = stream.size() - 4;
    // Stops before deflateEnd, because a cut exactly there leaves the data whole and lacks only
    // the check value, which is accepted.
    for (std::size_t length = 0; length < deflateEnd; ++length) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(StartsWith(InflateFailure(stream.substr(0, length)), InflatePrefix));
    }
    // A check value cut short is not the whole of one either.
    for (std::size_t length = deflateEnd + 1; length < stream.size(); ++length)
        EXPECT_EQ(InflateFailure(stream.substr(0, length)), InflatePrefix + RSZLibAdlerMismatch);
}

TEST(KoZLibCompressor, InflateRaisesForBadHeadersCorruptDataAndWrongCheckValues) {
    const std::string plain =
        "The quick brown fox jumps over the lazy dog. " + std::string(500, '!');
    const std::string stream = test::ZLibStream(plain);
    std::string wrongAdler = stream;
    // Flips one bit of the Adler-32 and leaves the deflate data intact, so only the comparison of
    // check values can fail.
    wrongAdler.back() ^= 0x01;
    // Index 2 is the first deflate byte after the two-byte header. The low three bits of 0xFF read
    // as final block 1, type 3.
    std::string corrupt = stream;
    corrupt[2] = static_cast<char>(0xFF);  // block type 3 does not exist
    // 0x78BB is 30907 = 31 * 997, so the header passes the divisibility test and is refused for
    // its dictionary flag.
    std::string presetDictionary = stream;
    presetDictionary[1] = static_cast<char>(0xBB);  // 0x78BB: FDICT set, check bits right

    struct Case {
        const char* Name;
        std::string Input;
        std::string Expected;  // the whole message, or only its prefix when empty
    };
    // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x789C is
    // 30876 = 31 * 996, while 0x789D leaves a remainder of 1.
    const Case cases[] = {
        {"empty", "", InflatePrefix + RSZLibDataEndsEarly},
        {"one byte", stream.substr(0, 1), InflatePrefix + RSZLibDataEndsEarly},
        {"header check bits", "\x78\x9D" + stream.substr(2), InflatePrefix + RSZLibHeaderIncorrect},
        {"method 7", "\x77\x9C" + stream.substr(2), InflatePrefix + RSZLibHeaderIncorrect},
        {"preset dictionary", presetDictionary, InflatePrefix + RSZLibHeaderIncorrect},
        {"gzip member", test::GzipMember(plain), InflatePrefix + RSZLibHeaderIncorrect},
        {"corrupt block", corrupt, ""},
        {"wrong Adler-32", wrongAdler, InflatePrefix + RSZLibAdlerMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string failure = InflateFailure(c.Input);
        if (c.Expected.empty())
            EXPECT_TRUE(StartsWith(failure, InflatePrefix)) << failure;
        else
            EXPECT_EQ(failure, c.Expected);
    }
}

TEST(KoZLibCompressor, DeflateBodiesMayBeZLibStreamsOrRawDeflateData) {
    for (const std::string& plain : SamplePlainTexts()) {
        SCOPED_TRACE(plain.size());
        EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressDeflate, test::ZLibStream(plain)),
                  plain);
        EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressDeflate, test::RawDeflate(plain)),
                  plain);
    }
    // Decoded bytes go after what the output already holds.
    EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressDeflate, test::RawDeflate("tail"), "head-"),
              "head-tail");
    // Raw deflate data has no check value behind it, so the byte cut off here belongs to the data
    // and the final block never ends.
    const std::string raw = test::RawDeflate(std::string(5000, 'r'));
    EXPECT_TRUE(StartsWith(
        FailureOf(&TKoZLibCompressorBase::DecompressDeflate, raw.substr(0, raw.size() - 1)),
        InflatePrefix));
}

// The optional parts are tried one at a time and then all together. The extra field "AB" holds a
// little-endian length of 4 and four bytes; its string is built with an explicit size of 8 because
// it contains a zero byte.
TEST(KoZLibCompressor, GzipMembersDecodeWhateverTheirHeaderHolds) {
    std::mt19937 random(1952);
    const std::string plain = test::RandomText(random, 70000) + std::string(70000, 'g');
    // Name, extra field, comment, header CRC.
    const GzipHeaderParts variants[] = {
        {"", "", "", false},
        {"body.txt", "", "", false},
        {"", std::string("AB\x04\x00wxyz", 8), "", false},
        {"", "", "made for a test", false},
        {"", "", "", true},
        {"n", "x", "c", true},
    };
    for (const GzipHeaderParts& parts : variants) {
        SCOPED_TRACE(parts.Name + "|" + parts.Comment + "|" + std::to_string(parts.HeaderCrc));
        EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressGzip, test::GzipMember(plain, parts)),
                  plain);
    }
    EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressGzip, test::GzipMember("")), "");
    EXPECT_EQ(Decode(&TKoZLibCompressorBase::DecompressGzip, test::GzipMember("b"), "a"), "ab");
}

TEST(KoZLibCompressor, GzipHeadersThatAreCutOrNotGzipRaise) {
    const std::string member = test::GzipMember("payload", {"file.bin", "xx", "note", true});
    // The header ends where the deflate data starts: 10 fixed bytes, 2+2 extra, 9 name,
    // 5 comment, 2 header CRC.
    constexpr std::size_t headerLength = 10 + 4 + 9 + 5 + 2;
    // Runs up to and including headerLength: at 30 bytes the header is complete and no deflate
    // data follows, so the message changes.
    for (std::size_t length = 0; length <= headerLength; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(FailureOf(&TKoZLibCompressorBase::DecompressGzip, member.substr(0, length)),
                  length < headerLength ? std::string(RSZLibGzipHeaderInvalid)
                                        : InflatePrefix + RSZLibDataEndsEarly);
    }
    const auto withByte = [&](std::size_t AIndex, char AValue) {
        std::string changed = member;
        changed[AIndex] = AValue;
        return changed;
    };
    // In turn: a wrong first and second magic byte, a compression method other than 8 (deflate), a
    // reserved flag bit, and a zlib stream in place of a gzip member.
    for (const std::string& notGzip : {withByte(0, 0x1E), withByte(1, 0x00), withByte(2, 7),
                                       withByte(3, '\x80'), test::ZLibStream("payload")})
        EXPECT_EQ(FailureOf(&TKoZLibCompressorBase::DecompressGzip, notGzip),
                  RSZLibGzipHeaderInvalid);
}

TEST(KoZLibCompressor, GzipTrailerAndDataAreVerified) {
    const std::string plain(4000, 'q');
    const std::string member = test::GzipMember(plain);
    // The trailer is the last eight bytes: the CRC-32 at size - 8 to size - 5, ISIZE at size - 4
    // to size - 1.
    const std::size_t size = member.size();
    const auto flipped = [&](std::size_t AIndex) {
        std::string changed = member;
        changed[AIndex] ^= 0x10;
        return changed;
    };
    // CRC-32, then ISIZE.
    for (const std::size_t index : {size - 8, size - 5, size - 4, size - 1})
        EXPECT_EQ(FailureOf(&TKoZLibCompressorBase::DecompressGzip, flipped(index)),
                  RSZLibGzipTrailerMismatch)
            << index;
    // The body cut anywhere after its header: never decoded as a success.
    for (std::size_t length = 10; length < size; ++length)
        EXPECT_FALSE(
            FailureOf(&TKoZLibCompressorBase::DecompressGzip, member.substr(0, length)).empty())
            << length;
    // Index 12 lies in the deflate data behind the ten-byte header. The damage may show as bad
    // data or as a trailer mismatch, so no particular message is expected.
    EXPECT_FALSE(FailureOf(&TKoZLibCompressorBase::DecompressGzip, flipped(12)).empty());
}

}  // namespace
}  // namespace ko
