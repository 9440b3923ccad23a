// Compressed test data made at test time with zlib itself: zlib streams, raw deflate data and
// gzip members with any header fields, plus random plain texts to compress.
#pragma once

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace ko::test {

inline std::string RandomText(std::mt19937& ARandom, std::size_t ALength) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(ALength, '\0');
    for (char& c : text) c = static_cast<char>(byte(ARandom));
    return text;
}

/// The optional fields of a gzip member's header (RFC 1952); empty texts are left out.
struct GzipHeaderParts {
    std::string Name;
    std::string Extra;
    std::string Comment;
    bool HeaderCrc = false;
};

namespace detail {

// Compresses APlain in one call with the given window bits (15 zlib, -15 raw, 31 gzip).
inline std::string Deflate(const std::string& APlain, int AWindowBits,
                           const GzipHeaderParts* AGzipParts = nullptr) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, AWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    gz_header header{};
    std::string name = AGzipParts ? AGzipParts->Name : "";
    std::string comment = AGzipParts ? AGzipParts->Comment : "";
    std::string extra = AGzipParts ? AGzipParts->Extra : "";
    if (AGzipParts) {
        header.os = 3;
        header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
        header.comment = comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(comment.data());
        header.extra = extra.empty() ? Z_NULL : reinterpret_cast<Bytef*>(extra.data());
        header.extra_len = static_cast<uInt>(extra.size());
        header.hcrc = AGzipParts->HeaderCrc ? 1 : 0;
        deflateSetHeader(&stream, &header);
    }
    std::string out(deflateBound(&stream, APlain.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APlain.data()));
    stream.avail_in = static_cast<uInt>(APlain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace detail

/// A zlib stream (RFC 1950) with its Adler-32.
inline std::string ZLibStream(const std::string& APlain) {
    return detail::Deflate(APlain, 15);
}
/// Raw deflate data (RFC 1951) without any wrapper.
inline std::string RawDeflate(const std::string& APlain) {
    return detail::Deflate(APlain, -15);
}
/// One gzip member (RFC 1952) with the given header fields.
inline std::string GzipMember(const std::string& APlain, const GzipHeaderParts& AParts = {}) {
    return detail::Deflate(APlain, 31, &AParts);
}

}  // namespace ko::test
