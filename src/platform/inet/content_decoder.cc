#include "platform/inet/content_decoder.h"

#include <brotli/decode.h>
#include <strings.h>
#include <zlib.h>

#include <cstdint>

// Each stage takes or gives bytes whenever it is given input and room, or fails: no stage
// stalls with input left.
class ContentDecoder::Stage {
 public:
  virtual ~Stage() = default;
  // As ContentDecoder::Decode, for this stage's coding alone.
  virtual std::size_t Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                             std::size_t capacity, bool* ok) = 0;
  virtual bool Finished() const = 0;
  const std::string& Error() const { return error_; }

 protected:
  std::string error_;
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

// gzip or deflate, through zlib.
class ZlibStage : public ContentDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : gzip_(gzip) {}
  ~ZlibStage() override {
    if (started_) inflateEnd(&z_);
  }

  std::size_t Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                     std::size_t capacity, bool* ok) override {
    *used = 0;
    *ok = true;
    if (finished_) {
      // Another gzip member may follow; anything else after the stream is not looked at.
      const bool member = gzip_ && in_size > 0 && static_cast<unsigned char>(in[0]) == 0x1F &&
                          (in_size < 2 || static_cast<unsigned char>(in[1]) == 0x8B);
      if (!member) {
        *used = in_size;
        return 0;
      }
      inflateReset(&z_);
      finished_ = false;
    }
    if (!started_) {
      if (in_size == 0) return 0;
      if (!Begin(in, in_size)) {
        *ok = false;
        return 0;
      }
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(in_size > UINT32_MAX ? UINT32_MAX : in_size);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(capacity > UINT32_MAX ? UINT32_MAX : capacity);
    const uInt given = z_.avail_in;
    const int result = inflate(&z_, Z_NO_FLUSH);
    *used = given - z_.avail_in;
    const std::size_t written = capacity - z_.avail_out;
    if (result == Z_STREAM_END) {
      finished_ = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      *ok = false;
      error_ = std::string(gzip_ ? "corrupt gzip data" : "corrupt deflate data") +
               (z_.msg ? std::string(": ") + z_.msg : std::string());
    }
    return written;
  }

  bool Finished() const override { return finished_ || !started_; }

 private:
  bool Begin(const char* in, std::size_t in_size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    int window = 16 + MAX_WBITS;  // gzip
    if (!gzip_) window = OpensAsZlib(bytes, in_size) ? MAX_WBITS : -MAX_WBITS;
    if (inflateInit2(&z_, window) != Z_OK) {
      error_ = "out of memory";
      return false;
    }
    started_ = true;
    return true;
  }

  bool gzip_;
  z_stream z_{};
  bool started_ = false;
  bool finished_ = false;
};

class BrotliStage : public ContentDecoder::Stage {
 public:
  ~BrotliStage() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

  std::size_t Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                     std::size_t capacity, bool* ok) override {
    *used = 0;
    *ok = true;
    if (finished_) {
      *used = in_size;  // nothing after the stream is looked at
      return 0;
    }
    if (!state_) {
      if (in_size == 0) return 0;
      state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (!state_) {
        *ok = false;
        error_ = "out of memory";
        return 0;
      }
    }
    std::size_t avail_in = in_size;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
    std::size_t avail_out = capacity;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    *used = in_size - avail_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      finished_ = true;
    } else if (result == BROTLI_DECODER_RESULT_ERROR) {
      *ok = false;
      error_ = std::string("corrupt brotli data: ") +
               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
    }
    return capacity - avail_out;
  }

  bool Finished() const override { return finished_ || !state_; }

 private:
  BrotliDecoderState* state_ = nullptr;
  bool finished_ = false;
};

// The decoder of one coding by its name; null for a name it does not know.
std::unique_ptr<ContentDecoder::Stage> StageFor(const std::string& coding) {
  const char* name = coding.c_str();
  if (strcasecmp(name, "gzip") == 0 || strcasecmp(name, "x-gzip") == 0) return std::make_unique<ZlibStage>(true);
  if (strcasecmp(name, "deflate") == 0) return std::make_unique<ZlibStage>(false);
  if (strcasecmp(name, "br") == 0) return std::make_unique<BrotliStage>();
  return nullptr;
}

// What one stage hands the next at a time.
constexpr std::size_t kHeldBlock = 16384;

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
  if (codings.size() > kMostCodings) {
    *why = "more than " + std::to_string(kMostCodings) + " content encodings";
    return nullptr;
  }
  std::vector<std::unique_ptr<Stage>> stages;
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    stages.push_back(StageFor(*coding));
    if (!stages.back()) {
      *why = "unknown content encoding " + *coding;
      return nullptr;
    }
  }
  return std::unique_ptr<ContentDecoder>(new ContentDecoder(std::move(stages)));
}

ContentDecoder::ContentDecoder(std::vector<std::unique_ptr<Stage>> stages)
    : stages_(std::move(stages)), held_(stages_.size() - 1) {}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::Finished() const {
  for (const auto& stage : stages_)
    if (!stage->Finished()) return false;
  return true;
}

std::size_t ContentDecoder::Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                                   std::size_t capacity, bool* ok) {
  *used = 0;
  *ok = true;
  return Pull(stages_.size() - 1, in, in_size, used, out, capacity, ok);
}

std::size_t ContentDecoder::Pull(std::size_t k, const char* in, std::size_t in_size, std::size_t* used,
                                 char* out, std::size_t capacity, bool* ok) {
  Stage& stage = *stages_[k];
  while (true) {
    // The stage's input: the wire's bytes for the first, what the stage before decoded for
    // the others. Given none, a stage still hands out what it holds decoded.
    const char* from = in + *used;
    std::size_t from_size = in_size - *used;
    if (k > 0) {
      Held& held = held_[k - 1];
      from = held.bytes.data() + held.pos;
      from_size = held.bytes.size() - held.pos;
    }
    std::size_t taken = 0;
    const std::size_t n = stage.Decode(from, from_size, &taken, out, capacity, ok);
    if (k == 0) *used += taken;
    else held_[k - 1].pos += taken;
    if (!*ok) {
      error_ = stage.Error();
      return 0;
    }
    if (n > 0 || taken > 0) {
      if (n > 0) return n;
      continue;
    }
    if (k == 0) return 0;
    // The stage has used up its input: the stage before decodes the next block for it.
    Held& held = held_[k - 1];
    held.bytes.resize(kHeldBlock);
    held.pos = 0;
    held.bytes.resize(Pull(k - 1, in, in_size, used, held.bytes.data(), kHeldBlock, ok));
    if (!*ok || held.bytes.empty()) return 0;
  }
}
