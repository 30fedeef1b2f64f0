// Thumbnails drawn on several threads at once, each with its own view: what one view remembers
// (read buffer, cover cache, fonts) never reaches another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imaging/overlay.h"
#include "imaging/picture_draw.h"
#include "picture_fixtures.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

// Copies the canvas's width times height 32-bit pixels in stored order, so two draws compare
// exactly.
std::vector<uint32_t> Pixels(const Canvas& c) { return {c.data(), c.data() + c.width() * c.height()}; }

TEST(ThumbnailThreads, ViewsOnDifferentThreadsDrawAlike) {
  tess_test::TempDir dir;
  std::vector<std::string> paths;
  // Each PNG differs in colour and in width (90, 100, 110, 120), so a thumbnail taken from another
  // view's state would not match.
  for (int i = 0; i < 4; ++i) {
    const RgbQuad colour{static_cast<uint8_t>(60 * i), 90, static_cast<uint8_t>(200 - 40 * i), 0};
    paths.push_back(dir.Write("p" + std::to_string(i) + ".png",
                              tess_test::Encoded(tess_test::SolidPicture(90 + 10 * i, 60, colour), kPicturePng))
                        .string());
  }
  paths.push_back(dir.Write("big.jpg", tess_test::MakeJpeg(1280, 960)).string());
  std::vector<uint8_t> cover_bytes;
  tess_test::SolidPicture(100, 80, {255, 255, 255, 0}).Encode(kPicturePng, cover_bytes);
  const size_t cover_size = cover_bytes.size();
  // The cover is registered once and read by every thread; its handle goes into the spec in hex,
  // followed by its byte size.
  const uint32_t cover = RegisterOverlayPicture(std::move(cover_bytes));
  char spec[256];
  std::snprintf(spec, sizeof spec,
                "<overlay=(%s)cover=(%x,%zu)imagerect=(10,10,50,50)textrect=(0,60,100,80)"
                "textcolor=(255)fontheight=(12)tag=(图库 one)",
                paths[0].c_str(), cover, cover_size);

  auto draw_all = [&] {
    ImageView view;
    ImageView_Init(view);
    ImageView_Setup(view, 64, 48, 0x101010, 0xEEEEEE);
    std::vector<std::vector<uint32_t>> out;
    // Three rounds, so later rounds draw after the view already holds state from earlier ones.
    for (int round = 0; round < 3; ++round) {
      for (const auto& p : paths) {
        auto thumb = ImageView_MakeThumb(view, p);
        // An empty vector marks a failed thumbnail; since no expected entry is empty, a failure on
        // any thread breaks the comparison.
        out.push_back(thumb ? Pixels(*thumb) : std::vector<uint32_t>{});
      }
      int w = 0, h = 0;
      auto gallery = ImageView_MakeOverlayThumb(view, spec, true, w, h);
      out.push_back(gallery ? Pixels(*gallery) : std::vector<uint32_t>{});
    }
    ImageView_Free(view);
    return out;
  };

  // One pass on this thread alone gives the reference.
  const auto expected = draw_all();
  for (const auto& pixels : expected) ASSERT_FALSE(pixels.empty());
  std::vector<std::vector<std::vector<uint32_t>>> results(4);
  std::vector<std::thread> threads;
  // Each thread calls draw_all, which builds and frees its own view.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = draw_all(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
  // Unregistered only after every thread has joined.
  UnregisterOverlayPicture(cover);
}

}  // namespace
}  // namespace tess
