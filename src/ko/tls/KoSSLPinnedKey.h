// Public-key pinning: the pins a user gives, in curl's --pinnedpubkey text ("sha256//BASE64"
// hashes, or a public key file), read into SHA-256 hashes of a SubjectPublicKeyInfo, and the
// hash of a server certificate's key that a handshake is checked against.
#pragma once

#include <string>
#include <vector>

#include "ko/core/KoException.h"

namespace ko {

namespace ossl {
struct X509;
}

/// Pins that cannot be used: a hash text that is not one, a key file that cannot be read or
/// holds no public key. Also the base of a mismatch, so that every pin failure is one class.
KO_DECLARE_EXCEPTION(EKoOSSLPinnedKeyError, EKoOpenSSLError);
/// The server's public key is none of the pinned ones; the connection was closed at once.
KO_DECLARE_EXCEPTION(EKoOSSLPinnedKeyMismatch, EKoOSSLPinnedKeyError);

/// What starts a hash pin; a text that starts otherwise names a file.
inline constexpr char PinnedKeyHashPrefix[] = "sha256//";

/// Whether APins is a list of hashes rather than the name of a key file.
bool IsPinnedKeyHashList(const std::string& APins);
/// The 32-byte hashes of a list of "sha256//BASE64" pieces separated by ';'. Raises
/// EKoOSSLPinnedKeyError naming the first piece that is none. Needs no TLS library.
std::vector<std::string> ParsePinnedKeyHashes(const std::string& APins);
/// The hashes APins stands for: its hash list, or the one hash of the key in the file it names.
/// Raises EKoOSSLPinnedKeyError for a malformed list, a file that cannot be read or one that
/// holds no public key. A file needs the started library.
std::vector<std::string> ReadPinnedKeyHashes(const std::string& APins);
/// The SHA-256 hash of ACertificate's SubjectPublicKeyInfo in DER; "" without a key.
std::string PublicKeyHashOf(ossl::X509* ACertificate);
/// A 32-byte hash as a pin: "sha256//" and its Base64.
std::string PinTextOf(const std::string& AHash);

}  // namespace ko
