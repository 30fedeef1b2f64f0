#pragma once
// The decoding of a body sent with a Content-Encoding: gzip (also "x-gzip", and several gzip
// members one after another) and deflate (a zlib stream, or the bare deflate data some servers
// send under that name). The caller feeds the encoded bytes and takes the decoded ones as they
// fit its buffer; it learns whether the stream came to its end, so a body cut in the middle of
// its stream is told from a whole one.
//
// Threads: a decoder belongs to the thread that uses it.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ContentDecoder {
 public:
  // The decoder for the Content-Encoding values of a response (codings listed in the order
  // they were applied; "identity" counts as none). Null with `why` empty when the body is not
  // encoded; null with `why` saying so for an encoding it does not know or more than one.
  static std::unique_ptr<ContentDecoder> For(const std::vector<std::string>& values, std::string* why);

  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes from `in` into `out`: *used is set to the input bytes taken, and the result is the
  // bytes written (0 when it needs more input). False in `ok` for corrupt data (Error says why).
  std::size_t Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                     std::size_t capacity, bool* ok);
  // True once the stream has ended, or when no byte was ever given (an empty body).
  bool Finished() const { return finished_ || !started_; }
  const std::string& Error() const { return error_; }

 private:
  struct Stream;
  enum class Kind { kGzip, kDeflate };
  explicit ContentDecoder(Kind kind);
  bool Begin(const char* in, std::size_t in_size);

  Kind kind_;
  std::unique_ptr<Stream> stream_;
  bool started_ = false;
  bool finished_ = false;
  std::string error_;
};
