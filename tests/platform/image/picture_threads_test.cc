// Decoders used from several threads at once (the viewer, the thumbnail worker and the
// snap worker each decode their own pictures): every thread gets the same pixels it gets
// alone, including the formats whose libraries run under a lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/image/picture.h"
#include "support/picture_maker.h"

namespace tess {
namespace {

// One input to the decoders: the type id that Decode is told and the encoded bytes it reads.
struct Sample {
  int type;
  std::string bytes;
};

// A checksum of every pixel and frame.
uint64_t Digest(const Picture& pic) {
  // Starts from a fixed seed. Each pixel, packed into one word, is xor-ed in and the result is
  // multiplied by a fixed constant, so the same pixels in another order or frame give another
  // digest.
  uint64_t h = 1469598103934665603ull;
  for (int n = 0; n < pic.FrameCount(); ++n) {
    const Picture* f = pic.Frame(n);
    for (int y = 0; y < f->Height(); ++y) {
      for (int x = 0; x < f->Width(); ++x) {
        const RgbQuad c = f->GetPixelColor(x, y);
        // Alpha is widened to 64 bits before its shift by 24, so that shift is done in 64 bits.
        h = (h ^ (c.red | (c.green << 8) | (c.blue << 16) | (uint64_t{c.alpha} << 24))) * 1099511628211ull;
      }
    }
  }
  return h;
}

TEST(PictureThreads, ConcurrentDecodesMatchSingleDecodes) {
  const auto img = tess_test::PatternImage(24, 16);
  const std::vector<Sample> samples = {
      {kPicturePng, tess_test::MakePng(img)},
      {kPictureJpeg, tess_test::MakeJpeg(img)},
      {kPictureTiff, tess_test::MakeTiff({img, tess_test::PatternImage(8, 8, 2)})},
      {kPictureJp2, tess_test::MakeJpeg2000(img, false)},
      {kPictureMng, tess_test::MakeMng({img, tess_test::PatternImage(24, 16, 3)}, 5)},
      {kPictureWmf, tess_test::MakeWmf(30, 20, 5, 5, 10, 10, tess_test::Rgba{0, 90, 0})},
      {kPictureBmp, tess_test::MakeBmp(img, 24)},
      {kPictureGif, tess_test::MakeGif(4, 4, {{1, 1, 1}, {200, 2, 2}}, {{0, 0, 4, 4, std::vector<uint8_t>(16, 1)}})},
  };
  // The reference digests come from one decode of each sample on this thread alone, before any
  // worker starts.
  std::vector<uint64_t> want;
  for (const Sample& s : samples) {
    Picture pic;
    ASSERT_TRUE(pic.Decode(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size(), s.type))
        << s.type << ": " << pic.LastError();
    want.push_back(Digest(pic));
  }
  // Each thread makes 6 rounds of 8 decodes, so it records 48 digests.
  constexpr int kThreads = 4, kRounds = 6;
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
          // Thread t starts its walk at sample t, so at any moment the threads are decoding
          // different formats side by side.
          const Sample& s = samples[(i + t) % samples.size()];
          Picture pic;
          // The result of Decode is not checked here; a failed decode shows as a digest that
          // differs from its reference.
          pic.Decode(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size(), s.type);
          got[t].push_back(Digest(pic));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t k = 0; k < got[t].size(); ++k) {
      // Within a round, k % 8 is the loop index i, and thread t decoded sample (i + t) % 8.
      // Example: thread 2, decode 9 gives i = 1, so sample 3, the JPEG 2000 one.
      EXPECT_EQ(got[t][k], want[(k % samples.size() + t) % samples.size()]) << "thread " << t << " decode " << k;
    }
  }
}

}  // namespace
}  // namespace tess
