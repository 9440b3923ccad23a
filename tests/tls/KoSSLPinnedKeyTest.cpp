// The pins' text without a connection: a list of "sha256//" hashes read piece by piece, each
// malformed piece named, a hash written back as the same text; and the TLS settings, each of
// which takes part in comparing and copying them (the session cache and MakeCopy rely on it).
#include "ko/tls/KoSSLPinnedKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ko/tls/KoSSLOptions.h"
#include "support/FailureOf.h"

namespace ko {
namespace {

using test::FailureOf;

// Two real pins: sha256 of "a" and of "b" (printf a | openssl dgst -sha256 -binary | base64).
const std::string PinOfA = "sha256//ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs=";
const std::string PinOfB = "sha256//PiPoFgA5WUoziU9lZOGxNIu9egCI1CxKy3PurtWcAJ0=";

// Builds the whole text FailureOf gives for a bad pin, class name first. The piece is quoted
// exactly as it stood between the semicolons, so an empty piece shows as a pair of quotes with
// nothing inside.
std::string Malformed(const std::string& APiece) {
    return "EKoOSSLPinnedKeyError: Invalid pinned public key \"" + APiece +
           "\": expected sha256// and the Base64 of a SHA-256 hash (44 characters).";
}

TEST(TlsPinnedKeys, AHashListIsReadPieceByPieceAndTheFirstMalformedPieceIsNamed) {
    const std::string hashOfA = ParsePinnedKeyHashes(PinOfA).at(0);
    ASSERT_EQ(hashOfA.size(), 32u);
    // The first and last bytes are checked against the known hash. The text begins with "yp",
    // whose bits 110010 101001 start with 11001010, which is 0xCA.
    EXPECT_EQ(static_cast<unsigned char>(hashOfA[0]), 0xCAu);
    EXPECT_EQ(static_cast<unsigned char>(hashOfA[31]), 0xBBu);
    const std::string noPadding = "sha256//ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs";
    // This piece and the next keep the full 44 characters, so a check of the length alone would
    // let them through.
    const std::string badCharacter = "sha256//ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSL*=";
    const std::string paddedInside = "sha256//ypeB=sobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs=";
    const std::string shortHash = "sha256//YWJj";  // "abc": Base64, but no SHA-256 hash
    struct Case {
        std::string Pins;
        std::size_t Count;  // hashes read
        std::string Failure;
    };
    // Pieces are split at each semicolon and taken literally. Repeated pins are kept, so B;A;A
    // gives three hashes, while a trailing or doubled semicolon makes an empty piece, which is
    // malformed. Every piece needs its own prefix in lower case, and a space after a semicolon is
    // not trimmed. One bad piece fails the whole list, even after a good one.
    const Case cases[] = {
        {PinOfA, 1, ""},
        {PinOfA + ";" + PinOfB, 2, ""},
        {PinOfB + ";" + PinOfA + ";" + PinOfA, 3, ""},
        {noPadding, 0, Malformed(noPadding)},
        {badCharacter, 0, Malformed(badCharacter)},
        {paddedInside, 0, Malformed(paddedInside)},
        {shortHash, 0, Malformed(shortHash)},
        {"sha256//", 0, Malformed("sha256//")},
        {PinOfA + ";", 0, Malformed("")},
        {PinOfA + ";;" + PinOfB, 0, Malformed("")},
        {PinOfA + ";" + PinOfB.substr(8), 0, Malformed(PinOfB.substr(8))},
        {PinOfA + "; " + PinOfB, 0, Malformed(" " + PinOfB)},
        {"SHA256//" + PinOfA.substr(8), 0, Malformed("SHA256//" + PinOfA.substr(8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pins);
        std::vector<std::string> hashes;
        // When the parse throws, the assignment never happens and the vector stays empty, which is
        // why the malformed cases expect a count of 0.
        EXPECT_EQ(FailureOf([&] { hashes = ParsePinnedKeyHashes(c.Pins); }), c.Failure);
        ASSERT_EQ(hashes.size(), c.Count);
        for (const std::string& hash : hashes) EXPECT_EQ(hash.size(), 32u);
        if (c.Count > 0) {
            // The last hash must be that of the text after the last semicolon, so the order is
            // kept. With a single pin rfind returns npos, and adding 1 wraps it to 0, which takes
            // the whole text.
            EXPECT_EQ(hashes.back(), ParsePinnedKeyHashes(c.Pins.substr(c.Pins.rfind(';') + 1))[0]);
        }
    }
    EXPECT_NE(ParsePinnedKeyHashes(PinOfA), ParsePinnedKeyHashes(PinOfB));
}

TEST(TlsPinnedKeys, AHashIsWrittenBackAsTheTextItWasReadFrom) {
    for (const std::string& pin : {PinOfA, PinOfB}) {
        EXPECT_EQ(PinTextOf(ParsePinnedKeyHashes(pin).at(0)), pin);
    }
    // Each count of bytes left over after whole groups of three gets its padding.
    EXPECT_EQ(PinTextOf(""), "sha256//");
    EXPECT_EQ(PinTextOf("a"), "sha256//YQ==");
    EXPECT_EQ(PinTextOf("ab"), "sha256//YWI=");
    EXPECT_EQ(PinTextOf("abc"), "sha256//YWJj");
    // The explicit length keeps the zero byte, at which a plain literal would end. The bits of ff
    // 00 fe form the values 63, 48, 3 and 62, so the result uses both special characters, / and +.
    EXPECT_EQ(PinTextOf(std::string("\xff\x00\xfe", 3)), "sha256///wD+");
}

TEST(TlsPinnedKeys, OnlyATextThatStartsWithTheHashPrefixIsAHashList) {
    EXPECT_TRUE(IsPinnedKeyHashList(PinOfA));
    // The prefix alone decides: this text counts as a hash list although ParsePinnedKeyHashes
    // refuses it as malformed.
    EXPECT_TRUE(IsPinnedKeyHashList("sha256//"));
    EXPECT_FALSE(IsPinnedKeyHashList("keys/sha256//server.pem"));
    EXPECT_FALSE(IsPinnedKeyHashList("server.der"));
    EXPECT_FALSE(IsPinnedKeyHashList(""));
    EXPECT_TRUE(ReadPinnedKeyHashes("").empty());
}

TEST(TlsOptions, EachSettingTakesPartInComparingAndCopying) {
    // Each entry must set a value that differs from the default, or the inequality check below
    // fails. A setting added to the class is covered only once it has an entry here.
    const std::vector<std::function<void(TKoSSLOptions&)>> changes = {
        [](TKoSSLOptions& A) { A.SetRootCertFile("roots.pem"); },
        [](TKoSSLOptions& A) { A.SetUseSystemBundle(false); },
        [](TKoSSLOptions& A) { A.SetCertFile("me.pem"); },
        [](TKoSSLOptions& A) { A.SetKeyFile("me.key"); },
        [](TKoSSLOptions& A) { A.SetMethod(sslvTLSv1); },
        [](TKoSSLOptions& A) { A.SetMode(sslmClient); },
        [](TKoSSLOptions& A) { A.SetVerifyMode({sslvrfPeer}); },
        [](TKoSSLOptions& A) { A.SetVerifyDepth(2); },
        [](TKoSSLOptions& A) { A.SetVerifyDirs("roots"); },
        [](TKoSSLOptions& A) { A.SetCipherList("HIGH"); },
        [](TKoSSLOptions& A) { A.SetCipherSuites("TLS_AES_128_GCM_SHA256"); },
        [](TKoSSLOptions& A) { A.SetMinimumVersion(tlsvTLSv1_3); },
        [](TKoSSLOptions& A) { A.SetMaximumVersion(tlsvTLSv1_2); },
        [](TKoSSLOptions& A) { A.SetPinnedPublicKey(PinOfA); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "setting " << i);
        const TKoSSLOptions before;
        TKoSSLOptions changed;
        changes[i](changed);
        EXPECT_FALSE(changed == before);
        // The copy starts from the defaults, so a setting that Assign skipped would keep its
        // default and compare unequal. That conclusion needs the check above, which shows that the
        // comparison notices this setting.
        TKoSSLOptions copy;
        copy.Assign(&changed);
        EXPECT_TRUE(copy == changed);
    }
    TKoSSLOptions defaults;
    EXPECT_EQ(defaults.MinimumVersion(), tlsvDefault);
    EXPECT_EQ(defaults.MaximumVersion(), tlsvDefault);
    EXPECT_EQ(defaults.CipherSuites(), "");
    EXPECT_EQ(defaults.PinnedPublicKey(), "");
}

}  // namespace
}  // namespace ko
