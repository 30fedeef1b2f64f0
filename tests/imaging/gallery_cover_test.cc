// A gallery entry's cover from end to end: the snap centre fills the skin's "CoverImage" text with
// the ids of the skin's two pictures and the chosen cover's path, and the thumbnail drawing reads
// exactly that text.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/toolkit/overlay_pictures.h"
#include "catalogue/snap_centre_fixture.h"
#include "imaging/overlay.h"
#include "picture_fixtures.h"
#include "platform/toolkit/skin_package.h"
#include "support/built_skin.h"

namespace {

namespace fs = std::filesystem;

std::string Png(const tess::Picture& p) { return tess_test::Encoded(p, tess::kPicturePng); }

// The skin's own text table, with plain stand-ins for its two card pictures under their real
// entry names, so the drawing below can tell frame from cover.
const ResourceZip& SkinWithCovers() {
  static ResourceZip zip = [] {
    ResourceZip z;
    tess_test::TempDir dir;
    const std::string table = tess_test::TempDir::Read(fs::path(TESS_SOURCE_DIR) / "skin/values/layoutex.xml");
    const fs::path file = dir.path() / "skin.zip";
    tess_test::MakeArchive(file, "zip",
                           {{"values/layoutex.xml", table},
                            {kGalleryCoverPicture, Png(tess_test::SolidPicture(128, 128, {255, 255, 255, 0}))},
                            {kGalleryLoadPicture, Png(tess_test::SolidPicture(8, 8, {255, 0, 0, 0}))}});
    const std::string bytes = tess_test::TempDir::Read(file);
    z.Open(bytes.data(), bytes.size());
    return z;
  }();
  return zip;
}

class GalleryCover : public snap_test::SnapCentreTest {
 protected:
  void SetUp() override {
    SnapCentreTest::SetUp();
    ASSERT_TRUE(CPacketUI::instance(kTextTableEntry, SkinWithCovers()));
    tess::ImageView_Init(view_);
    tess::ImageView_Setup(view_, 64, 64, 0x000000, 0x808080);
  }
  void TearDown() override {
    tess::ImageView_Free(view_);
    SnapCentreTest::TearDown();
  }

  // The entry text of a folder snap whose only picture is `file`.
  std::string EntryText(const std::string& folder, const std::string& file) {
    centre_->LoadAll();
    VNode* snap = VNode_New("trip", VNODE_SNAP);
    VFile* catalogue = VFile_New(snap);
    catalogue->source = folder;
    catalogue->loaded = 1;
    VNode* f = VNode_AddChild(snap, file.c_str(), VNODE_FILE);
    f->size = static_cast<int64_t>(fs::file_size(fs::path(folder) / file));
    VNode_AppendChild(Group("HDisk"), snap);
    centre_->AddGalleryEntry(snap);
    centre_->RefreshGallery(snap, false);
    for (VNode* c = centre_->root->child; c; c = c->next)
      if (c->kind == VNODE_ENTRY && c->snap == snap && c->text) return c->text;
    return {};
  }

  tess::ImageView view_;
};

TEST_F(GalleryCover, TheEntryTextDrawsTheCoverWithItsChosenPicture) {
  const std::string folder = MakeFolder("trip", {{"sea.png", Png(tess_test::SolidPicture(10, 10, {0, 0, 255, 0}))}});
  const std::string text = EntryText(folder, "sea.png");
  ASSERT_NE(text.find("<overlay=(" + folder + "/sea.png)"), std::string::npos) << text;

  int pw = 0, ph = 0;
  auto thumb = tess::ImageView_MakeOverlayThumb(view_, text, true, pw, ph);
  ASSERT_TRUE(thumb) << text;
  EXPECT_EQ(pw, 128);
  EXPECT_EQ(ph, 128);
  // The frame fits at scale 0.5: imagerect (8,8)-(120,96) becomes (4,4)-(60,48), red inside,
  // the white frame around it.
  EXPECT_EQ(thumb->Pixel(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(thumb->Pixel(4, 4), 0xFFFF0000u);
  EXPECT_EQ(thumb->Pixel(59, 47), 0xFFFF0000u);
  EXPECT_EQ(thumb->Pixel(61, 49), 0xFFFFFFFFu);
}

TEST_F(GalleryCover, AMissingCoverPictureShowsTheSkinPlaceholder) {
  const std::string folder = MakeFolder("trip", {{"sea.png", "not a picture at all, whatever its name says"}});
  const std::string text = EntryText(folder, "sea.png");
  int pw = 0, ph = 0;
  auto thumb = tess::ImageView_MakeOverlayThumb(view_, text, true, pw, ph);
  ASSERT_TRUE(thumb) << text;
  EXPECT_EQ(thumb->Pixel(30, 25), 0xFF0000FFu);  // the blue placeholder fills the image rectangle
  EXPECT_EQ(thumb->Pixel(2, 2), 0xFFFFFFFFu);
}

// The chosen picture's path and the gallery's name are values of the entry text: words such as
// "cover", "tag" or "default" inside them, or the vault folders a locked snap's pictures lie in,
// never take the place of the text's own keys.
TEST_F(GalleryCover, KeyWordsInThePathAndTheLockedSnapsVaultDrawTheChosenPicture) {
  const std::string blue = Png(tess_test::SolidPicture(10, 10, {0, 0, 255, 0}));
  const struct {
    const char* what;
    std::string folder;
    std::string file;
    bool lock;
  } cases[] = {
      {"a picture named icover", "trip", "icover.png", false},
      {"a folder holding tag", "vintage", "sea.png", false},
      {"a folder named default", "default", "sea.png", false},
      {"a folder holding a whole key", "x cover=(1,2)", "sea.png", false},
      {"a locked snap", "holiday", "sea.png", true},
      {"a locked snap with icover", "locked", "icover.png", true},
  };
  centre_->LoadAll();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VNode* snap = centre_->CreateSnap(MakeFolder(c.folder, {{c.file, blue}}).c_str(), nullptr, Group("HDisk"));
    ASSERT_NE(snap, nullptr);
    RunQueued();
    if (c.lock) {
      ASSERT_TRUE(centre_->LockSnap(snap));
    }
    std::string text;
    for (VNode* e = centre_->root->child; e; e = e->next)
      if (e->kind == VNODE_ENTRY && e->snap == snap && e->text) text = e->text;
    int pw = 0, ph = 0;
    auto thumb = tess::ImageView_MakeOverlayThumb(view_, text, true, pw, ph);
    ASSERT_TRUE(thumb) << text;
    EXPECT_EQ(pw, 128) << text;
    EXPECT_EQ(thumb->Pixel(30, 25), 0xFFFF0000u) << text;  // the chosen picture, not the placeholder
    EXPECT_EQ(view_.overlay.tag, snap->name) << text;
    EXPECT_NE(view_.overlay.default_id, 0u) << text;  // the placeholder stays at hand
    if (c.lock) {
      ASSERT_TRUE(centre_->UnLockSnap(snap));
    }
  }
}

}  // namespace

namespace {

TEST(GalleryCoverSkin, TheBuiltSkinShipsBothCardPictures) {
  size_t size = 0;
  auto buffer = tess_test::ReadBuiltSkin(&size);
  ASSERT_TRUE(buffer) << tess_test::BuiltSkinPath() << " is missing";
  ResourceZip package;
  ASSERT_TRUE(package.Open(buffer.get(), size));
  for (const char* name : {kGalleryCoverPicture, kGalleryLoadPicture}) {
    const std::string* bytes = package.Find(name);
    ASSERT_NE(bytes, nullptr) << name;
    EXPECT_EQ(bytes->compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
  }
}

}  // namespace
