#pragma once
// Bodies as servers really send them, for the loopback servers of the tests: gzip and
// deflate (zlib) encodings made by zlib, brotli made by its own library, chunked framing, and
// HTTP dates.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tess_test {

std::string Gzip(const std::string& bytes);
// The "deflate" content coding: a zlib stream.
std::string Deflate(const std::string& bytes);
std::string Brotli(const std::string& bytes);
// The body with each coding of a Content-Encoding list ("gzip, br") applied in the order
// listed, as a server sends it under that header; "identity" and names not known here leave
// the bytes as they are.
std::string Encoded(const std::string& codings, const std::string& body);
// The body in chunks of `chunk` bytes; `last` adds the closing zero chunk.
std::string Chunked(const std::string& body, std::size_t chunk, bool last = true);
// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970.
std::string HttpDate(std::int64_t seconds);

}  // namespace tess_test
