/*
 * Builds compressed, chunked and dated reply bodies. Gzip and Deflate share one zlib deflate pass
 * and differ only in window bits. Encoded applies them in the order a header lists them.
 */
#include "support/http_replies.h"

#include <brotli/encode.h>
#include <strings.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tess_test {

namespace {

// window_bits 15 + 16 writes a gzip wrapper, 15 a zlib one.
std::string Compress(const std::string& bytes, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound is large enough for all the output, so one deflate call with Z_FINISH must reach
  // Z_STREAM_END. Anything else throws.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // The output is cut to the bytes actually written. The buffer was sized for the worst case.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string Gzip(const std::string& bytes) { return Compress(bytes, 15 + 16); }

std::string Deflate(const std::string& bytes) { return Compress(bytes, 15); }

std::string Brotli(const std::string& bytes) {
  // On input this is the buffer's capacity; on output it is the compressed size, used by the
  // resize below.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

std::string Encoded(const std::string& codings, const std::string& body) {
  std::string out = body;
  // Using <= also reads the item after the last comma. An empty list yields one empty name, which
  // matches no coding, so the body comes back unchanged. For "gzip, br", the body is gzipped, then
  // the gzip bytes are brotli-compressed.
  for (std::size_t at = 0; at <= codings.size();) {
    std::size_t comma = codings.find(',', at);
    if (comma == std::string::npos) comma = codings.size();
    std::string name = codings.substr(at, comma - at);
    name.erase(0, name.find_first_not_of(' '));
    // A name of only spaces is cleared by the line above. Here npos + 1 wraps to 0, and erase(0)
    // leaves it empty.
    name.erase(name.find_last_not_of(' ') + 1);
    if (strcasecmp(name.c_str(), "gzip") == 0 || strcasecmp(name.c_str(), "x-gzip") == 0) out = Gzip(out);
    else if (strcasecmp(name.c_str(), "deflate") == 0) out = Deflate(out);
    else if (strcasecmp(name.c_str(), "br") == 0) out = Brotli(out);
    at = comma + 1;
  }
  return out;
}

std::string Chunked(const std::string& body, std::size_t chunk, bool last) {
  std::string out;
  for (std::size_t p = 0; p < body.size(); p += chunk) {
    std::string piece = body.substr(p, chunk);
    char size[32];
    // Sizes are hex. A body of 10 bytes with chunk 4 gives "4", "4", "2", each followed by its
    // data, then "0\r\n\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  if (last) out += "0\r\n\r\n";
  return out;
}

std::string HttpDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r converts to UTC, matching the "GMT" written after the time.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace tess_test
