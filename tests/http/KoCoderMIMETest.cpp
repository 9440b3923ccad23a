/*
 * Checks the Base64 encoder and decoder against fixed vectors, against a separately written
 * encoder, and against each other on random data. Both coders work on whole strings or on a
 * stream, where a call starts at the current position and takes at most the given count. The MIME
 * pair is set up with the standard alphabet, while descendants of the 3-to-4 classes bring their
 * own table and fill character. Malformed input and unusable tables end in EKoException.
 */
#include "ko/http/KoCoderMIME.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/Streams.h"

namespace ko {
namespace {

// An independent encoder (bit accumulator, no grouping) to compare the real one with.
std::string ReferenceBase64(const std::string& AInput) {
    static const std::string table = KoBase64StandardTable;
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const unsigned char c : AInput) {
        // Bits already written out stay above the low count bits and finally fall off the 32-bit
        // value; the mask with 63 keeps them out of the result.
        bits = (bits << 8) | c;
        // For "f", 0x66, the first six bits 011001 give index 25, "Z", and two bits wait. After
        // the loop they are filled up to 100000, index 32, "g", and padding completes "Zg==".
        for (count += 8; count >= 6; count -= 6) out += table[(bits >> (count - 6)) & 63];
    }
    if (count > 0) out += table[(bits << (6 - count)) & 63];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

// The generator comes by reference, so successive calls continue one sequence instead of repeating
// the same bytes.
std::string RandomBytes(std::mt19937& ARandom, std::size_t ALength) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(ALength, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(ARandom));
    return bytes;
}

struct KnownVector {
    std::string plain;
    std::string encoded;
};

// The zero byte needs an explicit length, as a plain literal would end before it. The last two
// entries reach indexes 62 and 63, the characters "+" and "/".
const KnownVector kKnownVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {std::string("\0", 1), "AA=="},
    {"\xff\xff\xff", "////"},
    {"\xfb\xff", "+/8="},
};

TEST(KoCoderMIME, KnownVectorsEncodeAndDecode) {
    TKoEncoderMIME encoder(nullptr);
    TKoDecoderMIME decoder(nullptr);
    for (const auto& vector : kKnownVectors) {
        SCOPED_TRACE(vector.encoded);
        EXPECT_EQ(encoder.EncodeText(vector.plain), vector.encoded);
        EXPECT_EQ(decoder.DecodeText(vector.encoded), vector.plain);
    }
}

TEST(KoCoderMIME, RandomInputsMatchReferenceAndRoundTrip) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(20240517);
    std::uniform_int_distribution<std::size_t> length(0, 1000);
    TKoEncoderMIME encoder(nullptr);
    TKoDecoderMIME decoder(nullptr);
    for (int round = 0; round < 300; ++round) {
        const std::string plain = RandomBytes(random, length(random));
        SCOPED_TRACE(plain.size());
        const std::string encoded = encoder.EncodeText(plain);
        ASSERT_EQ(encoded, ReferenceBase64(plain));
        ASSERT_EQ(decoder.DecodeText(encoded), plain);
    }
}

// The block of 196608 bytes is a multiple of 3, so a full read leaves no partial group. With
// 196609 bytes a single byte is left for the second read, and padding may appear only after that
// one; 600001 bytes take four reads.
TEST(KoCoderMIME, InputLargerThanOneReadBlockEncodesWhole) {
    std::mt19937 random(7);
    // Lengths around multiples of the encoder's 192 KiB read block and off a multiple of 3.
    for (const std::size_t size : {196607u, 196608u, 196609u, 600001u}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(random, size);
        TStringStream stream(plain);
        TKoEncoderMIME encoder(nullptr);
        // The count is five more than the stream holds, so the encoder has to stop at the end of
        // the data and leave the position there.
        EXPECT_EQ(encoder.EncodeStream(&stream, static_cast<std::int64_t>(size) + 5),
                  ReferenceBase64(plain));
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(size));
    }
}

TEST(KoCoderMIME, NoLineBreaksWhateverTheLength) {
    TKoEncoderMIME encoder(nullptr);
    // 58 bytes make 20 groups of four, 80 characters, which is past the 76 at which MIME bodies
    // are usually wrapped.
    const std::string encoded = encoder.EncodeText(std::string(58, 'x'));
    EXPECT_EQ(encoded.size(), 80u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoder.EncodeText(std::string(3000, 'y')).find_first_of("\r\n"), std::string::npos);
}

struct StreamCase {
    const char* name;
    std::int64_t start;
    std::int64_t byteCount;
    std::string expected;
    std::int64_t endPosition;
};

TEST(KoCoderMIME, EncodeStreamTakesAtMostByteCountFromThePosition) {
    // From position 1 a count of 2 takes "oo", gives "b28=" and leaves the stream at 3. A zero or
    // negative count reads nothing and does not move the position.
    const StreamCase cases[] = {
        {"whole", 0, 6, "Zm9vYmFy", 6},
        {"count below the rest", 1, 2, "b28=", 3},
        {"count beyond the end", 3, 1000, "YmFy", 6},
        {"at its end", 6, 10, "", 6},
        {"count zero", 0, 0, "", 0},
        {"negative count", 0, -1, "", 0},
    };
    TKoEncoderMIME encoder(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStringStream stream("foobar");
        stream.SetPosition(c.start);
        EXPECT_EQ(encoder.EncodeStream(&stream, c.byteCount), c.expected);
        EXPECT_EQ(stream.Position(), c.endPosition);
    }
    EXPECT_EQ(encoder.EncodeStream(nullptr, 10), "");
}

TEST(KoCoderMIME, DecodeStreamTakesAtMostByteCountCharacters) {
    TKoDecoderMIME decoder(nullptr);
    TStringStream stream("Zm9vYmFy");
    // The count is in encoded characters: 4 of them are one group and yield three bytes. The next
    // call goes on where this one stopped.
    EXPECT_EQ(decoder.DecodeStream(&stream, 4), "foo");
    EXPECT_EQ(decoder.DecodeStream(&stream, 1000), "bar");
    EXPECT_EQ(decoder.DecodeStream(&stream, 4), "");
    EXPECT_EQ(decoder.DecodeStream(nullptr, 4), "");
}

TEST(KoCoderMIME, DecoderSkipsLineBreaksAndSpaces) {
    TKoDecoderMIME decoder(nullptr);
    EXPECT_EQ(decoder.DecodeText("Zm9v\r\nYmFy\r\n"), "foobar");
    // Skipped characters may stand inside a group and before the padding; what remains is
    // "Zm9vYg==". Input of nothing but spaces and breaks decodes to an empty string, not an error.
    EXPECT_EQ(decoder.DecodeText(" Zm 9v Yg\n=="), "foob");
    EXPECT_EQ(decoder.DecodeText(" \r\n"), "");
}

struct MalformedCase {
    std::string text;
    const char* message;
};

TEST(KoCoderMIME, DecoderRefusesMalformedInput) {
    // A character outside the alphabet, including a tab, a zero byte or a byte above 0x7F, gives
    // one message. An incomplete group, too much or too little padding, or data after padding
    // gives the other, even when the total is a multiple of four, as in "Zm=8".
    const MalformedCase cases[] = {
        {"Zm9v!", RSBase64InvalidCharacter},
        {"Zm9v\tYmFy", RSBase64InvalidCharacter},
        {"Zm-v", RSBase64InvalidCharacter},
        {"Zm9\xc3\xa9", RSBase64InvalidCharacter},
        {std::string("Zm9v\0", 5), RSBase64InvalidCharacter},
        {"Zm9", RSBase64InvalidLength},
        {"Z", RSBase64InvalidLength},
        {"Zm9vY", RSBase64InvalidLength},
        {"Zg=", RSBase64InvalidLength},
        {"Z===", RSBase64InvalidLength},
        {"====", RSBase64InvalidLength},
        {"Zg===", RSBase64InvalidLength},
        {"Zg==Zg==", RSBase64InvalidLength},
        {"Zm8=Zm8", RSBase64InvalidLength},
        {"Zm=8", RSBase64InvalidLength},
    };
    TKoDecoderMIME decoder(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            decoder.DecodeText(c.text);
            ADD_FAILURE() << "malformed input was accepted";
        } catch (const EKoException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A coder over another alphabet and fill character, as a descendant sets them up.
const char kUrlSafeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

class UrlSafeEncoder : public TKoEncoder3to4 {
public:
    // The table is set during construction, so an unusable one makes the constructor itself throw.
    explicit UrlSafeEncoder(TComponent* AOwner, const std::string& ATable = kUrlSafeTable)
        : TKoEncoder3to4(AOwner) {
        SetCodingTable(ATable);
        SetFillChar('.');
    }
};

class UrlSafeDecoder : public TKoDecoder3to4 {
public:
    explicit UrlSafeDecoder(TComponent* AOwner, const std::string& ATable = kUrlSafeTable)
        : TKoDecoder3to4(AOwner) {
        SetCodingTable(ATable);
        SetFillChar('.');
    }
};

TEST(KoCoderMIME, CodingTableAndFillCharAreReplaceable) {
    UrlSafeEncoder encoder(nullptr);
    UrlSafeDecoder decoder(nullptr);
    // The bytes 0xFB 0xFF split into the indexes 62, 63 and 60, here "-", "_" and "8", with one
    // fill character to complete the group.
    EXPECT_EQ(encoder.EncodeText("\xfb\xff"), "-_8.");
    EXPECT_EQ(encoder.EncodeText("a"), "YQ..");
    EXPECT_EQ(decoder.DecodeText("-_8."), "\xfb\xff");
    EXPECT_THROW(decoder.DecodeText("+/8="), EKoException);
}

TEST(KoCoderMIME, CodingTableMustHoldSixtyFourDistinctCharacters) {
    const std::string shortTable(kUrlSafeTable, 63);
    std::string duplicated = kUrlSafeTable;
    // The length stays 64, but "A" now stands for both 0 and 63, so a decoder could not tell which
    // value was meant.
    duplicated[63] = 'A';
    EXPECT_THROW(UrlSafeEncoder(nullptr, shortTable), EKoException);
    EXPECT_THROW(UrlSafeDecoder(nullptr, shortTable), EKoException);
    EXPECT_THROW(UrlSafeDecoder(nullptr, duplicated), EKoException);
}

TEST(KoCoderMIME, OwnedCoderIsSetUpAndFreedByItsOwner) {
    // The owner frees both coders when it goes out of scope, so they are created with plain new
    // and must not be deleted here.
    TComponent owner(nullptr);
    auto* encoder = new TKoEncoderMIME(&owner);
    auto* decoder = new TKoDecoderMIME(&owner);
    EXPECT_EQ(encoder->CodingTable(), KoBase64StandardTable);
    EXPECT_EQ(encoder->FillChar(), '=');
    EXPECT_EQ(decoder->CodingTable(), KoBase64StandardTable);
    EXPECT_EQ(owner.ComponentCount(), 2);
}

}  // namespace
}  // namespace ko
