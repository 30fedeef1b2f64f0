#include "support/http_replies.h"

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
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string Gzip(const std::string& bytes) { return Compress(bytes, 15 + 16); }

std::string Deflate(const std::string& bytes) { return Compress(bytes, 15); }

std::string Chunked(const std::string& body, std::size_t chunk, bool last) {
  std::string out;
  for (std::size_t p = 0; p < body.size(); p += chunk) {
    std::string piece = body.substr(p, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  if (last) out += "0\r\n\r\n";
  return out;
}

std::string HttpDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace tess_test
