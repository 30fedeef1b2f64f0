// The generic module keeps its own list of the picture suffixes it takes; it must say what the
// picture formats of the program say.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "picture_suffixes.h"
#include "platform/image/picture.h"
#include "platform/image/picture_types.h"

namespace {

template <typename List>
std::set<std::string> Set(const List& list) {
  std::set<std::string> out;
  for (const char* s : list)
    if (s) out.insert(s);
  return out;
}

TEST(GenericModulePictures, AreTheSuffixesThePictureFormatsShow) {
  std::set<std::string> shown;
  for (const tess::PictureFormat& f : tess::PictureFormats()) shown.merge(Set(f.shown));
  EXPECT_EQ(Set(tess_site::kShownPictureSuffixes), shown);
  EXPECT_EQ(std::size(tess_site::kShownPictureSuffixes), shown.size()) << "a suffix listed twice";
  const struct {
    std::set<std::string> module;
    int type;
  } choices[] = {{Set(tess_site::kJpegSuffixes), tess::kPictureJpeg},
                 {Set(tess_site::kGifSuffixes), tess::kPictureGif},
                 {Set(tess_site::kPngSuffixes), tess::kPicturePng}};
  for (const auto& c : choices) EXPECT_EQ(c.module, Set(tess::PictureFormatOf(c.type)->shown)) << c.type;
}

}  // namespace
