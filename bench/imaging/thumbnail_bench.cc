// Thumbnails per second: large JPEGs and PNGs fitted into a 160 x 120 cell on one thread.
//   thumbnail_bench                 Google Benchmark over pictures made in a temp folder
//   thumbnail_bench --make DIR      writes the pictures (jpeg_N.jpg 6000x4000, png_N.png 2000x1500)
//   thumbnail_bench --time FILES..  makes their thumbnails, printing the seconds per thumbnail
// compare_thumbnails.py runs the last two beside vipsthumbnail and gm and prints the ratios.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_view.h"
#include "imaging/picture_draw.h"

namespace {

// Four pictures of each kind, which the benchmarks take in turn.
constexpr int kPictures = 4;

// A photo-like picture: smooth gradients with fine noise, so the codecs see realistic data.
std::vector<uint8_t> PhotoBgr(int w, int h, unsigned seed) {
  // BGR at three bytes per pixel, with rows packed and no padding.
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      // Noise of 0..15 is added to every channel, and & 0xFF wraps sums past 255: blue at the
      // right edge is 254 + 15 = 269, which becomes 13.
      int n = static_cast<int>(rng() & 15);
      p[0] = static_cast<uint8_t>((x * 255 / w + n) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / h + n) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + 64 + n) & 0xFF);
    }
  return bgr;
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void MakePictures(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  tjhandle tj = tjInitCompress();
  // Seeds 0..3 for the JPEGs and 100..103 for the PNGs keep all eight pictures different.
  for (int i = 0; i < kPictures; ++i) {
    auto bgr = PhotoBgr(6000, 4000, i);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 makes TurboJPEG treat the rows as packed; quality 90 with 4:2:0 chroma subsampling.
    tjCompress2(tj, bgr.data(), 6000, 0, 4000, TJPF_BGR, &out, &size, TJSAMP_420, 90, 0);
    WriteFile(dir / ("jpeg_" + std::to_string(i) + ".jpg"), out, size);
    tjFree(out);
  }
  tjDestroy(tj);
  for (int i = 0; i < kPictures; ++i) {
    auto bgr = PhotoBgr(2000, 1500, 100 + i);
    tess::Picture p;
    // PNGs go through the program's own encoder, with a row stride of 2000 * 3 bytes.
    p.CreateFromArray(bgr.data(), 2000, 1500, 24, 2000 * 3, true);
    std::vector<uint8_t> png;
    p.Encode(tess::kPicturePng, png);
    WriteFile(dir / ("png_" + std::to_string(i) + ".png"), png.data(), png.size());
  }
}

struct Thumbnailer {
  Thumbnailer() {
    tess::ImageView_Init(view);
    // A 160 x 120 cell with colours 0x000000 and 0xFFFFFF.
    tess::ImageView_Setup(view, 160, 120, 0x000000, 0xFFFFFF);
  }
  ~Thumbnailer() { tess::ImageView_Free(view); }
  bool Make(const std::string& path) { return tess::ImageView_MakeThumb(view, path) != nullptr; }
  tess::ImageView view;
};

const std::filesystem::path& BenchDir() {
  // Made once on first use; the pid in the folder name keeps concurrent runs from sharing
  // pictures.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tess_thumb_bench_" + std::to_string(::getpid()));
    MakePictures(d);
    return d;
  }();
  return dir;
}

void Thumbnails(benchmark::State& state, const char* prefix, const char* ext) {
  Thumbnailer t;
  std::vector<std::string> files;
  for (int i = 0; i < kPictures; ++i) files.push_back((BenchDir() / (prefix + std::to_string(i) + ext)).string());
  size_t i = 0;
  for (auto _ : state) {
    // Cycles through the four files, so iteration 5 uses file 1. A failed decode marks the run as
    // errored, but the loop keeps going.
    if (!t.Make(files[i++ % files.size()])) state.SkipWithError("decode failed");
  }
  state.counters["thumbs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Jpeg6000x4000(benchmark::State& s) { Thumbnails(s, "jpeg_", ".jpg"); }
void BM_Png2000x1500(benchmark::State& s) { Thumbnails(s, "png_", ".png"); }
// Timed by the wall clock, as the --time path is.
BENCHMARK(BM_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Png2000x1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    MakePictures(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--time") == 0) {
    Thumbnailer t;
    auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (int i = 2; i < argc; ++i) done += t.Make(argv[i]);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Prints the mean seconds per thumbnail only when every file produced one; otherwise it prints
    // -1 and exits with 1.
    std::printf("%.6f\n", done == argc - 2 ? secs / done : -1.0);
    return done == argc - 2 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Removes the benchmark's own picture folder; a folder written by --make is left alone.
  std::filesystem::remove_all(BenchDir());
  return 0;
}
