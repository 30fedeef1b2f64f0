/*
 * Tests ArchiveFile against archives built on the fly in a temporary directory. It covers listing
 * and reading items in zip, 7z, tar and gzip-compressed tar, the size cap on a read, refusal of
 * damaged, foreign, truncated and encrypted input, path lookup, and the check for unsafe item
 * paths. Reads go into VectorBuffer, a growable byte vector that counts how often the reader asked
 * it to grow. The format test also counts passes over the file: reading items in index order takes
 * one pass, and only going backwards starts another.
 */
#include "platform/archive/archive_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_maker.h"
#include "support/http_replies.h"
#include "support/temp_dir.h"

namespace platform_archive {
namespace {

using tess_test::ArchiveEntrySpec;

class VectorBuffer : public ItemBuffer {
 public:
  explicit VectorBuffer(size_t n) : bytes_(n) {}
  // Only grows, never shrinks, and ignores its second argument; the returned pointer stays valid
  // until the next Grow.
  uint8_t* Grow(size_t need, size_t) override {
    ++grows_;
    if (need > bytes_.size()) bytes_.resize(need);
    return bytes_.data();
  }
  uint8_t* data() override { return bytes_.data(); }
  size_t capacity() const override { return bytes_.size(); }
  std::string str(size_t n) const { return std::string(bytes_.begin(), bytes_.begin() + n); }
  int grows_ = 0;

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<ArchiveEntrySpec> SampleEntries() {
  // A directory, a large noise file, an empty file and a small top-level file; the third field
  // marks the directory.
  return {
      {"pics/", "", true},
      {"pics/a.jpg", tess_test::NoiseBytes(300000, 1)},
      {"pics/Empty.png", ""},
      {"top.gif", tess_test::NoiseBytes(2000, 2)},
  };
}

class ArchiveFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(ArchiveFormats, ListsAndReadsEveryItemInOnePass) {
  tess_test::TempDir dir;
  const auto file = dir.path() / (std::string("sample.") + GetParam());
  const auto entries = SampleEntries();
  tess_test::MakeArchive(file, GetParam(), entries);

  auto archive = ArchiveFile::Open(file);
  ASSERT_TRUE(archive);
  const auto& items = archive->items();
  ASSERT_EQ(items.size(), entries.size());
  // Formats may store items in their own order (7z puts empty files last): match by path.
  std::vector<size_t> index_of(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    const long i = archive->FindItem(entries[e].path);
    ASSERT_GE(i, 0) << entries[e].path;
    index_of[e] = static_cast<size_t>(i);
    EXPECT_EQ(items[i].is_dir, entries[e].is_dir) << entries[e].path;
    // Sizes must match the stored bytes, 0 for the directory and for the empty file.
    EXPECT_EQ(items[i].size, entries[e].bytes.size()) << entries[e].path;
    EXPECT_TRUE(items[i].has_mtime);
    // Every item must carry the modification time the maker wrote.
    EXPECT_EQ(items[i].mtime, 1700000000);
  }

  const size_t passes_after_listing = archive->passes();
  std::vector<std::string> read(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_dir) continue;
    VectorBuffer buffer(1024);
    // Starts at 99 so the check proves ReadItem set the count rather than leaving it.
    size_t count = 99;
    ASSERT_EQ(archive->ReadItem(i, buffer, 1 << 20, count), ReadStatus::kOk) << archive->last_error();
    read[i] = buffer.str(count);
  }
  // Reading every item in index order after listing costs exactly one more pass.
  EXPECT_EQ(archive->passes(), passes_after_listing + 1);
  for (size_t e = 0; e < entries.size(); ++e) EXPECT_EQ(read[index_of[e]], entries[e].bytes);

  // Going back reopens; going forward again does not.
  VectorBuffer buffer(16);
  size_t count = 0;
  // index_of[1] is pics/a.jpg; after the full read the reader is past it, so this read reopens the
  // archive.
  ASSERT_EQ(archive->ReadItem(index_of[1], buffer, 1 << 20, count), ReadStatus::kOk);
  ASSERT_EQ(archive->ReadItem(index_of[3], buffer, 1 << 20, count), ReadStatus::kOk);
  // Worked: +1 for the reopen to reach a.jpg, and +1 more only if top.gif comes before a.jpg in
  // this format's order; the 16-byte buffer has grown to hold top.gif's 2000 bytes.
  EXPECT_EQ(archive->passes(), passes_after_listing + 2 + (index_of[3] < index_of[1]));
  EXPECT_EQ(buffer.str(count), entries[3].bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveFormats, ::testing::Values("zip", "7zip", "tar", "tar.gz"));

TEST(ArchiveFile, ItemsOverTheCapAreRefusedNotCut) {
  tess_test::TempDir dir;
  const auto file = dir.path() / "big.zip";
  tess_test::MakeArchive(file, "zip", {{"big.bin", tess_test::NoiseBytes(5000, 3)}});
  auto archive = ArchiveFile::Open(file);
  ASSERT_TRUE(archive);
  VectorBuffer buffer(1024);
  size_t count = 0;
  // A cap one byte under the item's 5000 refuses the whole item as too large instead of cutting it
  // to the cap.
  EXPECT_EQ(archive->ReadItem(0, buffer, 4999, count), ReadStatus::kTooLarge);
  EXPECT_EQ(archive->ReadItem(0, buffer, 5000, count), ReadStatus::kOk);
  EXPECT_EQ(count, 5000u);
  // The reader asked for one byte more than the item, so the buffer grew from 1024 to 5001.
  EXPECT_EQ(buffer.capacity(), 5001u);
  // The archive has one item, so index 1 does not exist.
  EXPECT_EQ(archive->ReadItem(1, buffer, 5000, count), ReadStatus::kNoSuchItem);
}

TEST(ArchiveFile, DamagedAndForeignFilesDoNotOpen) {
  tess_test::TempDir dir;
  const auto good = dir.path() / "g.7z";
  tess_test::MakeArchive(good, "7zip", {{"a.jpg", tess_test::NoiseBytes(4000, 4)}});
  const std::string bytes = tess_test::TempDir::Read(good);
  std::string error;
  // The first half of a valid 7z fails to open and reports a reason through the error pointer.
  EXPECT_FALSE(ArchiveFile::Open(dir.Write("cut.7z", bytes.substr(0, bytes.size() / 2)).string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ArchiveFile::Open(dir.Write("noise.zip", tess_test::NoiseBytes(3000, 5)).string()));
  EXPECT_FALSE(ArchiveFile::Open((dir.path() / "missing.zip").string()));
  // Noise, a missing file and a zero-byte file all fail; only a real archive with no items opens.
  EXPECT_FALSE(ArchiveFile::Open(dir.Write("zero.zip", "").string()));
  // A real archive without items still opens.
  const auto empty = dir.path() / "empty.zip";
  tess_test::MakeArchive(empty, "zip", {});
  auto opened = ArchiveFile::Open(empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->items().empty());
}

// A tar whose second header is damaged: libarchive would skip to the next header it can read
// and list on. Such an archive is damaged and does not open, plain or compressed.
TEST(ArchiveFile, ATarWithADamagedHeaderDoesNotOpen) {
  tess_test::TempDir dir;
  const auto good = dir.path() / "g.tar";
  tess_test::MakeArchive(good, "tar", {{"a.jpg", tess_test::NoiseBytes(1500, 1)},
                                       {"b.jpg", tess_test::NoiseBytes(1600, 2)},
                                       {"c.jpg", tess_test::NoiseBytes(1700, 3)}});
  std::string bytes = tess_test::TempDir::Read(good);
  ASSERT_TRUE(ArchiveFile::Open(good.string()));
  // The headers of pax_restricted entries: a.jpg's at 0, its data in 3 blocks, then b.jpg's.
  const size_t second = 512 + 3 * 512;
  // Confirms the offset: a.jpg's 1500 bytes fill 3 blocks of 512, so b.jpg's header starts at
  // 2048, with its name first.
  ASSERT_EQ(bytes.compare(second, 5, "b.jpg"), 0);
  // Offset 148 is the checksum field of a tar header; flipping one bit there makes the header fail
  // its check.
  bytes[second + 148] ^= 0x01;  // its checksum no longer matches
  for (const char* format : {"tar", "tar.gz"}) {
    SCOPED_TRACE(format);
    const auto damaged = dir.path() / (std::string("d.") + format);
    // The same damaged bytes go to disk plain and gzip-compressed; both must fail with the same
    // message.
    dir.Write(damaged.filename().string(), std::string(format) == "tar" ? bytes : tess_test::Gzip(bytes));
    std::string error;
    EXPECT_FALSE(ArchiveFile::Open(damaged.string(), &error));
    EXPECT_EQ(error, "Damaged tar archive");
  }
}

TEST(ArchiveFile, EncryptedItemsAreRefused) {
  tess_test::TempDir dir;
  const auto file = dir.path() / "locked.zip";
  tess_test::MakeArchive(file, "zip", {{"secret.jpg", tess_test::NoiseBytes(3000, 6)}}, "pw");
  auto archive = ArchiveFile::Open(file);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->items().size(), 1u);
  // The password given to the maker marks the item encrypted in the listing; the archive itself
  // still opens.
  EXPECT_TRUE(archive->items()[0].encrypted);
  VectorBuffer buffer(1024);
  size_t count = 0;
  EXPECT_EQ(archive->ReadItem(0, buffer, 1 << 20, count), ReadStatus::kEncrypted);
}

TEST(ArchiveFile, FindsItemsWhateverTheSeparatorAndLetterCase) {
  tess_test::TempDir dir;
  const auto file = dir.path() / "f.tar";
  tess_test::MakeArchive(file, "tar", SampleEntries());
  auto archive = ArchiveFile::Open(file);
  ASSERT_TRUE(archive);
  // tar keeps the order of SampleEntries, so the indices are known; backslashes, a leading
  // separator and letter case are all ignored.
  EXPECT_EQ(archive->FindItem("\\pics\\empty.PNG"), 2);
  EXPECT_EQ(archive->FindItem("top.gif"), 3);
  // A prefix of a name does not match.
  EXPECT_EQ(archive->FindItem("pics/a.jp"), -1);
  EXPECT_TRUE(archive->ItemIs(1, "\\PICS\\a.jpg"));
  EXPECT_FALSE(archive->ItemIs(1, "\\pics\\top.gif"));
  // An index past the end gives false rather than failing.
  EXPECT_FALSE(archive->ItemIs(9, "top.gif"));
}

TEST(ArchiveFile, SafeItemPaths) {
  const struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"a.jpg", true},          {"sub/dir/a.jpg", true}, {"sub\\a..b.jpg", true},
      {"", false},              {"/etc/passwd", false},  {"\\x.jpg", false},
      {"../x.jpg", false},      {"a/../../x", false},    {"a\\..\\x", false},
      {"a/..", false},          {"c:\\x.jpg", false},    {std::string("a\0b", 3), false},
  };
  // Unsafe: empty, absolute with either separator, any .. component, a drive letter, or an
  // embedded NUL; two dots inside a name are fine.
  for (const auto& c : cases) EXPECT_EQ(IsSafeItemPath(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace platform_archive
