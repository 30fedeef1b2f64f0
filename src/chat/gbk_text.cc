#include "chat/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "netenginer/wide_text.h"

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter OpenConverter(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Converter(cd);
}

// Runs `cd` over `in`; each input byte run it refuses is skipped by `skip(pointer, left)`
// bytes and replaced by `replacement`.
template <class Skip>
std::string Convert(const Converter& cd, std::string_view in, std::string_view replacement,
                    Skip skip) {
  std::string out;
  if (!cd) return out;
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): replace and go on after it.
    size_t n = skip(reinterpret_cast<unsigned char*>(src), left);
    if (n > left) n = left;
    src += n;
    left -= n;
    out.append(replacement);
    iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// Length of the GBK character that starts at `p` (a lead byte takes its trail byte with it).
size_t GbkCharLength(const unsigned char* p, size_t left) {
  return (p[0] >= 0x81 && p[0] <= 0xFE && left >= 2) ? 2 : 1;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8, size_t max_bytes) {
  static thread_local Converter cd = OpenConverter("GBK", "UTF-8");
  std::string gbk = Convert(cd, utf8, "?", [](const unsigned char* p, size_t left) {
    const size_t n = Utf8LeadLength(p[0]);
    // A malformed sequence gives up only its first byte.
    for (size_t k = 1; k < n; ++k)
      if (k >= left || (p[k] & 0xC0) != 0x80) return size_t{1};
    return n;
  });
  size_t cut = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
  while (cut < gbk.size()) {
    const size_t n = GbkCharLength(bytes + cut, gbk.size() - cut);
    if (cut + n > max_bytes) break;
    cut += n;
  }
  gbk.resize(cut);
  return gbk;
}

std::string GbkToUtf8(std::string_view gbk) {
  static thread_local Converter cd = OpenConverter("UTF-8", "GBK");
  return Convert(cd, gbk, "\xEF\xBF\xBD", [](const unsigned char*, size_t) { return size_t{1}; });
}
