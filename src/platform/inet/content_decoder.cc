#include "platform/inet/content_decoder.h"

#include <strings.h>
#include <zlib.h>

#include <cstdint>

struct ContentDecoder::Stream {
  z_stream z{};
};

namespace {

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A zlib stream opens with a header whose method is deflate and whose two bytes, read as one
// big-endian number, are a multiple of 31; bare deflate data shows that rarely, and the
// first byte alone tells enough to choose.
bool OpensAsZlib(const unsigned char* in, std::size_t n) {
  if ((in[0] & 0x0F) != 8 || (in[0] >> 4) > 7) return false;
  return n < 2 || ((in[0] << 8) | in[1]) % 31 == 0;
}

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::For(const std::vector<std::string>& values,
                                                    std::string* why) {
  why->clear();
  std::vector<std::string> codings;
  for (const std::string& value : values) {
    for (std::size_t at = 0; at <= value.size();) {
      std::size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      std::string coding = Trimmed(value.substr(at, comma - at));
      if (!coding.empty() && strcasecmp(coding.c_str(), "identity") != 0) codings.push_back(coding);
      at = comma + 1;
    }
  }
  if (codings.empty()) return nullptr;
  if (codings.size() > 1) {
    *why = "more than one content encoding: " + codings[0] + ", " + codings[1];
    return nullptr;
  }
  const char* name = codings[0].c_str();
  if (strcasecmp(name, "gzip") == 0 || strcasecmp(name, "x-gzip") == 0)
    return std::unique_ptr<ContentDecoder>(new ContentDecoder(Kind::kGzip));
  if (strcasecmp(name, "deflate") == 0) return std::unique_ptr<ContentDecoder>(new ContentDecoder(Kind::kDeflate));
  *why = "unknown content encoding " + codings[0];
  return nullptr;
}

ContentDecoder::ContentDecoder(Kind kind) : kind_(kind), stream_(std::make_unique<Stream>()) {}

ContentDecoder::~ContentDecoder() {
  if (started_) inflateEnd(&stream_->z);
}

bool ContentDecoder::Begin(const char* in, std::size_t in_size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  int window = 16 + MAX_WBITS;  // gzip
  if (kind_ == Kind::kDeflate) window = OpensAsZlib(bytes, in_size) ? MAX_WBITS : -MAX_WBITS;
  if (inflateInit2(&stream_->z, window) != Z_OK) {
    error_ = "out of memory";
    return false;
  }
  started_ = true;
  return true;
}

std::size_t ContentDecoder::Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                                   std::size_t capacity, bool* ok) {
  *used = 0;
  *ok = true;
  if (finished_) {
    // Another gzip member may follow; anything else after the stream is not looked at.
    const bool member = kind_ == Kind::kGzip && in_size > 0 && static_cast<unsigned char>(in[0]) == 0x1F &&
                        (in_size < 2 || static_cast<unsigned char>(in[1]) == 0x8B);
    if (!member) {
      *used = in_size;
      return 0;
    }
    inflateReset(&stream_->z);
    finished_ = false;
  }
  if (!started_) {
    if (in_size == 0) return 0;
    if (!Begin(in, in_size)) {
      *ok = false;
      return 0;
    }
  }
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z.avail_in = static_cast<uInt>(in_size > UINT32_MAX ? UINT32_MAX : in_size);
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(capacity > UINT32_MAX ? UINT32_MAX : capacity);
  const uInt given = z.avail_in;
  const int result = inflate(&z, Z_NO_FLUSH);
  *used = given - z.avail_in;
  const std::size_t written = capacity - z.avail_out;
  if (result == Z_STREAM_END) {
    finished_ = true;
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    *ok = false;
    error_ = std::string(kind_ == Kind::kGzip ? "corrupt gzip data" : "corrupt deflate data") +
             (z.msg ? std::string(": ") + z.msg : std::string());
  }
  return written;
}
