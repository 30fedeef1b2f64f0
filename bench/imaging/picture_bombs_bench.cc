// Time to refuse or read small files that state huge contents, one decode per iteration:
//   a 57-byte PNG whose text chunk states 60 MB, a GIF of a million 1 x 1 frames (15 MB),
//   a 126-byte TIFF stating an 11000 x 11000 page, and a 120-byte RLE BMP of 65535 x 16383.
// Each should cost milliseconds at most, whatever it states.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/image/picture.h"

namespace {

// Little-endian 16-bit with the low byte first: Le16(0x1234) gives 0x34 then 0x12. Le32 joins two
// of these, low half first.
std::string Le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<int>(v & 0xFFFF)) + Le16(static_cast<int>(v >> 16)); }
// Big-endian, the byte order of PNG lengths and CRCs.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A valid 6 x 4 IHDR, then a chunk header stating 60,000,000 bytes of tEXt with only 16 bytes
// after it. In bytes that is 8 of signature, 25 of IHDR chunk and 24 more, 57 in all.
std::string PngTextBomb() {
  const std::string ihdr = std::string("IHDR", 4) + Be32(6) + Be32(4) + std::string("\x08\x02\0\0\0", 5);
  // The CRC covers the chunk type and data but not the length, as PNG requires.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  return std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + ihdr + Be32(static_cast<uint32_t>(crc)) + Be32(60000000) +
         "tEXt" + std::string("Comment\0xxxxxxxx", 16);
}

// giflib output callback: appends each block to the string given as UserData to EGifOpen and
// reports all n bytes as written.
int AppendGif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
  return n;
}

// A 1 x 1 screen with a 2-colour map, then a million 1 x 1 frames whose single pixel alternates
// between colours 0 and 1.
std::string MillionFrameGif() {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 1, 1, 1, 0, map);
  for (int i = 0; i < 1000000; ++i) {
    GifPixelType pixel = static_cast<GifPixelType>(i & 1);
    EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr);
    EGifPutLine(gif, &pixel, 1);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string TiffHugePage() {
  // Builds one 12-byte directory entry: tag, type, count 1 and value. A type 3 value takes 2 bytes
  // padded with 2 zero bytes; other types take 4.
  auto entry = [](int tag, int type, uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(1) + (type == 3 ? Le16(static_cast<int>(value)) + Le16(0) : Le32(value));
  };
  // Offset of the pixel data: 8-byte header, 2-byte entry count, nine 12-byte entries and a 4-byte
  // next-directory offset, 122 in all. 16 bytes of data follow it.
  const uint32_t data = 8 + 2 + 9 * 12 + 4;
  return std::string("II*\0", 4) + Le32(8) + Le16(9) + entry(256, 4, 11000) + entry(257, 4, 11000) +
         entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, data) + entry(277, 3, 1) +
         entry(278, 4, 11000) + entry(279, 4, 16) + Le32(0) + std::string(16, '\x40');
}

// A 40-byte header stating 65535 x 16383 at 4 bits per pixel, then 16 palette entries of four
// bytes each.
std::string RleBmpBomb() {
  std::string dib = Le32(40) + Le32(65535) + Le32(16383) + Le16(1) + Le16(4) + Le32(2) + Le32(2) + Le32(2835) +
                    Le32(2835) + Le32(16) + Le32(0);
  for (int i = 0; i < 16; ++i) dib += std::string{char(i), char(i), char(i), 0};
  // Pixel data starts after the 14-byte file header and the 104-byte DIB part, at 118; only two
  // bytes of it follow, so the file ends at 120.
  const uint32_t offset = 14 + static_cast<uint32_t>(dib.size());
  return "BM" + Le32(offset + 2) + Le32(0) + Le32(offset) + dib + std::string("\0\x01", 2);
}

// A fresh Picture each iteration, so no state carries over between decodes; the frames counter
// ends up holding the last decode's FrameCount.
void Decode(benchmark::State& state, const std::string& bytes, int type) {
  for (auto _ : state) {
    tess::Picture pic;
    benchmark::DoNotOptimize(pic.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), type));
    state.counters["frames"] = pic.FrameCount();
  }
}

void BM_PngTextBomb(benchmark::State& state) { Decode(state, PngTextBomb(), tess::kPicturePng); }
void BM_GifMillionFrames(benchmark::State& state) {
  // Static, so the million frames are encoded once and not on every run of the function. The other
  // inputs are rebuilt on each run, outside the timed loop.
  static const std::string gif = MillionFrameGif();
  Decode(state, gif, tess::kPictureGif);
}
void BM_TiffHugePage(benchmark::State& state) { Decode(state, TiffHugePage(), tess::kPictureTiff); }
void BM_RleBmpBomb(benchmark::State& state) { Decode(state, RleBmpBomb(), tess::kPictureBmp); }

BENCHMARK(BM_PngTextBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifMillionFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffHugePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleBmpBomb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
