// Pictures held for thumbnails: drawn again at any size without their files, shared by the
// threads that make thumbnails, and let go by their limit or by path.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "imaging/picture_draw.h"
#include "imaging/thumb_sources.h"
#include "picture_fixtures.h"
#include "platform/image/picture_types.h"
#include "support/picture_maker.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

std::vector<uint32_t> Pixels(const Canvas& c) { return {c.data(), c.data() + c.width() * c.height()}; }

struct View {
  View(int width, int height) {
    ImageView_Init(view);
    ImageView_Setup(view, width, height, 0x101010, 0xEEEEEE);
  }
  ~View() { ImageView_Free(view); }
  ImageView view;
};

// The largest box draws what a thumbnail decoded for it draws; smaller boxes and the original
// size come from the held picture once the file is gone.
TEST(ThumbSources, AHeldPictureIsDrawnAtEverySizeWithoutItsFile) {
  tess_test::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"photo.jpg", tess_test::MakeJpeg(tess_test::PatternImage(1600, 1200, 3), 90)},
      {"wide.png", tess_test::MakePng(tess_test::PatternImage(900, 300, 4))},
      {"small.png", tess_test::MakePng(tess_test::PatternImage(50, 40, 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes).string();
    View large(160, 120), small(80, 60);
    auto direct = ImageView_MakeThumb(large.view, path);
    ASSERT_NE(direct, nullptr);
    ThumbSourceCache cache(size_t{16} << 20);
    int w = 0, h = 0;
    ASSERT_NE(ImageView_MakeHeldThumb(small.view, cache, path, 160, 120, w, h), nullptr);
    tess::Picture original;
    ASSERT_TRUE(original.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                PictureTypeByExtension(path)));
    EXPECT_EQ(w, original.Width());
    EXPECT_EQ(h, original.Height());
    std::filesystem::remove(path);

    auto held = ImageView_MakeHeldThumb(large.view, cache, path, 160, 120, w, h);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Pixels(*held), Pixels(*direct));
    auto again = ImageView_MakeHeldThumb(small.view, cache, path, 160, 120, w, h);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->width(), 80);
    EXPECT_EQ(w, original.Width());
  }
}

TEST(ThumbSources, TheLimitLetsTheLeastRecentlyUsedGoAndPathsLetGoWhatLiesBelow) {
  auto source = [](int width) {
    auto s = std::make_shared<ThumbSource>();
    s->picture.Create(width, 10, 24);  // rows of 3 x width bytes, padded to 4
    return s;
  };
  ThumbSourceCache cache(3 * 120 * 10);
  cache.Put("/a/1.png", source(40));
  cache.Put("/a/2.png", source(40));
  cache.Put("/b/3.png", source(40));
  EXPECT_EQ(cache.HeldBytes(), size_t{3 * 120 * 10});
  ASSERT_NE(cache.Find("/a/1.png"), nullptr);  // now the most recently used
  cache.Put("/b/4.png", source(40));
  EXPECT_EQ(cache.Find("/a/2.png"), nullptr);
  EXPECT_NE(cache.Find("/a/1.png"), nullptr);
  cache.Put("/huge.png", source(400));  // beyond the limit on its own: not held
  EXPECT_EQ(cache.Find("/huge.png"), nullptr);
  EXPECT_NE(cache.Find("/b/3.png"), nullptr);

  cache.DropUnder("/a");
  EXPECT_EQ(cache.Find("/a/1.png"), nullptr);
  EXPECT_NE(cache.Find("/b/3.png"), nullptr);
  cache.DropUnder("/b/4.png");
  EXPECT_EQ(cache.Find("/b/4.png"), nullptr);
  EXPECT_EQ(cache.HeldBytes(), size_t{120 * 10});
}

// Threads that make thumbnails at once share one cache: each draws what one thread alone draws.
TEST(ThumbSources, ThreadsSharingOneCacheDrawAlike) {
  tess_test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i)
    paths.push_back(dir.Write("p" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"),
                              i % 2 ? tess_test::MakeJpeg(tess_test::PatternImage(640, 480, i), 90)
                                    : tess_test::MakePng(tess_test::PatternImage(320, 240, i)))
                        .string());
  auto draw_all = [&](ThumbSourceCache& cache) {
    View view(120, 90);
    std::vector<std::vector<uint32_t>> out;
    int w = 0, h = 0;
    for (int round = 0; round < 2; ++round)
      for (const auto& p : paths) {
        auto thumb = ImageView_MakeHeldThumb(view.view, cache, p, 160, 120, w, h);
        out.push_back(thumb ? Pixels(*thumb) : std::vector<uint32_t>{});
      }
    return out;
  };
  ThumbSourceCache alone(size_t{16} << 20);
  const auto expected = draw_all(alone);
  ThumbSourceCache shared(size_t{16} << 20);
  std::vector<std::vector<std::vector<uint32_t>>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = draw_all(shared); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace tess
