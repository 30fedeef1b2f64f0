#pragma once
// The decoding of a body sent with a Content-Encoding: gzip (also "x-gzip", and several gzip
// members one after another), deflate (a zlib stream, or the bare deflate data some servers
// send under that name) and br (brotli), also applied one over another ("gzip, gzip" in one
// header or in two). The caller feeds the encoded bytes and takes the decoded ones as they
// fit its buffer; it learns whether every stream came to its end, so a body cut in the middle
// of one is told from a whole one.
//
// Threads: a decoder belongs to the thread that uses it.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ContentDecoder {
 public:
  // The most codings one body may carry; each holds a decoder's state and a block of bytes.
  static constexpr std::size_t kMostCodings = 4;

  // The decoder for the Content-Encoding values of a response (codings listed in the order
  // they were applied; "identity" counts as none). Null with `why` empty when the body is not
  // encoded; null with `why` saying so for a coding it does not know, or more than
  // kMostCodings.
  static std::unique_ptr<ContentDecoder> For(const std::vector<std::string>& values, std::string* why);

  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes from `in` into `out`: *used is set to the input bytes taken, and the result is the
  // bytes written (0 when it needs more input). False in `ok` for corrupt data (Error says why).
  std::size_t Decode(const char* in, std::size_t in_size, std::size_t* used, char* out,
                     std::size_t capacity, bool* ok);
  // True once every stream has ended, or when no byte was ever given (an empty body).
  bool Finished() const;
  const std::string& Error() const { return error_; }

  class Stage;  // the decoder of one coding

 private:
  // The bytes one stage decoded that the next has not taken yet.
  struct Held {
    std::string bytes;
    std::size_t pos = 0;
  };
  explicit ContentDecoder(std::vector<std::unique_ptr<Stage>> stages);
  // The next bytes stage `k` decodes, taking its input from the stage before it (stage 0
  // from `in`).
  std::size_t Pull(std::size_t k, const char* in, std::size_t in_size, std::size_t* used, char* out,
                   std::size_t capacity, bool* ok);

  std::vector<std::unique_ptr<Stage>> stages_;  // the last coding applied first
  std::vector<Held> held_;                      // held_[k]: decoded by stage k
  std::string error_;
};
