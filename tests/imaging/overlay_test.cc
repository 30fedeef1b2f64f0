#include "imaging/overlay.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "picture_fixtures.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

TEST(ParseOverlayOption, ValuesAndRefusals) {
  const struct {
    const char* text;
    const char* key;
    const char* want;  // null: no value
  } cases[] = {
      {"x tag=(a,b) y", "tag", "a,b"},
      {"tag=x", "tag", nullptr},
      {"tag(a)", "tag", nullptr},
      {"tag=(a,b", "tag", nullptr},
      {"tag=(f(1,2),3) z=(q)", "tag", "f(1,2),3"},
      {"tag=())", "tag", ")"},  // the first character is never a parenthesis
      {"overlay=(/p/[({+})]/x(.jpg) tag=(t)", "overlay", "/p/[({+})]/x(.jpg"},
      {"overlay=(/p/($=-=$)(a)/b.png)", "overlay", "/p/($=-=$)(a"},
      {"none=(1)", "tag", nullptr},
      // Keys stand only before a "=(" outside every value.
      {"overlay=(/p/icover.png)cover=(1,2)", "cover", "1,2"},
      {"overlay=(/p/vintage/a.png)tag=(t)", "tag", "t"},
      {"overlay=(/p/default/a.png)default=(3,4)", "default", "3,4"},
      {"overlay=(/p/tag=(x)/a.png)tag=(t)", "tag", "t"},
      {"stag=(s)tag=(t)", "tag", "t"},
      {"tag=(first)tag=(second)", "tag", "first"},
      {"x=(open tag=(t)", "tag", nullptr},
      // Past a vault mark a value ends at the first ')', also after a second mark; a later
      // key's vault mark never reaches back into an earlier value.
      {"overlay=(/p/[({+})].{g}/($=-=$)../h/a.png)tag=(t)", "overlay", "/p/[({+})].{g}/($=-=$)../h/a.png"},
      {"overlay=(/p/[({+})].{g}/($=-=$)../h/a.png)tag=(t)", "tag", "t"},
      {"cover=(1,2)overlay=(/p/[({+})]/a.png)", "cover", "1,2"},
  };
  for (const auto& c : cases) {
    auto v = ParseOverlayOption(c.text, c.key);
    if (!c.want) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
  const std::string long_value = "tag=(" + std::string(300, 'v') + ")";
  EXPECT_EQ(ParseOverlayOption(long_value, "tag")->size(), 255u);
  EXPECT_EQ(SplitOverlayValues("a,b", 4), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitOverlayValues("1,2,3,4,5", 4), (std::vector<std::string>{"1", "2", "3", "4,5"}));
}

TEST(ImageViewParseOverlay, CutsTheNameAndTheTagAndClearsAnEarlierTag) {
  ImageView view;
  ImageView_Init(view);
  const struct {
    size_t tag_bytes;
    size_t want;
  } tags[] = {{63, 63}, {64, 63}};
  for (const auto& c : tags) {
    ASSERT_TRUE(ImageView_ParseOverlay(view, "<overlay=(a)tag=(" + std::string(c.tag_bytes, 't') + ")"));
    EXPECT_EQ(view.overlay.tag, std::string(c.want, 't')) << c.tag_bytes;
  }
  // Only the first 511 bytes of the name are read: a tag closing past them is no tag.
  const std::string head = "<overlay=(a)tag=(t";
  for (size_t name_bytes : {511, 512}) {
    std::string name = head + std::string(name_bytes - head.size() - 1, 't') + ")";
    ASSERT_TRUE(ImageView_ParseOverlay(view, name));
    EXPECT_EQ(view.overlay.tag.empty(), name_bytes > 511) << name_bytes;
  }
  ASSERT_TRUE(ImageView_ParseOverlay(view, "<overlay=(b)tag=(x)"));
  EXPECT_EQ(view.overlay.tag, "x");
  ASSERT_TRUE(ImageView_ParseOverlay(view, "<overlay=(b)"));
  EXPECT_EQ(view.overlay.tag, "");
  EXPECT_EQ(view.overlay.overlay, "b");
  EXPECT_FALSE(ImageView_ParseOverlay(view, "plain.jpg"));
  EXPECT_EQ(view.overlay.overlay, "");
  ImageView_Free(view);
}

class OverlayThumb : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageView_Init(view);
    ImageView_Setup(view, 50, 50, 0x000000, 0x808080);
    // A 100 x 100 white cover, a red overlay picture and a blue placeholder.
    cover = RegisterOverlayPicture(Bytes(tess_test::SolidPicture(100, 100, {255, 255, 255, 0})));
    placeholder = RegisterOverlayPicture(Bytes(tess_test::SolidPicture(8, 8, {255, 0, 0, 0})));
    overlay_path = dir.Write("chosen.png", tess_test::Encoded(tess_test::SolidPicture(10, 10, {0, 0, 255, 0}), kPicturePng)).string();
  }
  void TearDown() override {
    ImageView_Free(view);
    UnregisterOverlayPicture(cover);
    UnregisterOverlayPicture(placeholder);
  }
  static std::vector<uint8_t> Bytes(const Picture& p) {
    std::vector<uint8_t> out;
    p.Encode(kPicturePng, out);
    return out;
  }
  std::string Spec(const std::string& overlay, uint32_t cover_id, const std::string& tag = "") {
    char buf[512];
    auto size = [](uint32_t id) { return FindOverlayPicture(id) ? FindOverlayPicture(id)->size() : 0; };
    std::snprintf(buf, sizeof buf,
                  "<overlay=(%s)cover=(%x,%zu)default=(%x,%zu)imagerect=(20,20,60,60)"
                  "textrect=(0,70,100,100)textcolor=(16711680)fontheight=(12)tag=(%s)",
                  overlay.c_str(), cover_id, size(cover_id), placeholder, size(placeholder), tag.c_str());
    return buf;
  }
  ImageView view;
  tess_test::TempDir dir;
  uint32_t cover = 0, placeholder = 0;
  std::string overlay_path;
};

TEST_F(OverlayThumb, OverlayLandsInTheScaledImageRect) {
  int pw = 0, ph = 0;
  auto thumb = ImageView_MakeOverlayThumb(view, Spec(overlay_path, cover), true, pw, ph);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(pw, 100);
  EXPECT_EQ(ph, 100);
  // The cover fits at scale 0.5, so imagerect (20,20)-(60,60) becomes (10,10)-(30,30).
  EXPECT_EQ(thumb->Pixel(9, 9), 0xFFFFFFFFu);
  EXPECT_EQ(thumb->Pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(thumb->Pixel(29, 29), 0xFFFF0000u);
  EXPECT_EQ(thumb->Pixel(30, 30), 0xFFFFFFFFu);
  // The cover is decoded once and kept for the next entry that shares it.
  EXPECT_EQ(view.overlay.cached_cover_id, cover);
  auto again = ImageView_MakeOverlayThumb(view, Spec(overlay_path, cover), true, pw, ph);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Pixel(20, 20), 0xFFFF0000u);
}

TEST_F(OverlayThumb, PlaceholderTagAndRefusals) {
  int pw = 0, ph = 0;
  auto thumb = ImageView_MakeOverlayThumb(view, Spec(dir.str() + "/gone.png", cover, "图库"), true, pw, ph);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->Pixel(20, 20), 0xFF0000FFu);  // the blue placeholder
  // The tag is drawn in red inside textrect (0,70)-(100,100) scaled to (0,35)-(50,50): red ink
  // over the white cover there, none above it. A font that cannot be loaded fails here.
  ASSERT_GT(MeasureText("x", 12, true), 0) << "no CJK font could be loaded";
  auto ink = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      for (int x = 1; x < 49; ++x)
        if ((thumb->Pixel(x, y) & 0x00FFFFFF) != 0xFFFFFF && (thumb->Pixel(x, y) & 0x00FF0000) == 0x00FF0000)
          return true;
    return false;
  };
  EXPECT_TRUE(ink(35, 49));
  EXPECT_FALSE(ink(31, 35));
  // No registered cover, or a size that does not match it: no thumbnail.
  EXPECT_FALSE(ImageView_MakeOverlayThumb(view, Spec(overlay_path, 0), true, pw, ph));
  EXPECT_FALSE(ImageView_MakeOverlayThumb(view, Spec(overlay_path, 0x7777), true, pw, ph));
  // A file whose name looks like a spec is only a file.
  const auto odd = dir.Write("x<overlay=(a)cover=(1,2).png",
                             tess_test::Encoded(tess_test::SolidPicture(5, 5, {0, 255, 0, 0}), kPicturePng));
  auto plain = ImageView_MakeOverlayThumb(view, odd.string(), false, pw, ph);
  ASSERT_TRUE(plain);
  EXPECT_EQ(pw, 5);
  EXPECT_EQ(plain->Pixel(25, 25), 0xFF00FF00u);
}

}  // namespace
}  // namespace tess
