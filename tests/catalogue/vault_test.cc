/*
 * Checks the vault layer from end to end. It covers Base64_Encode's output and return codes, and
 * the scrambled names that Vault_ScrambledName derives from a path and a user's credentials. It
 * also covers moving folders and files in and out of the vault, and the map containers that
 * MapFile_Write packs and that MapContainer_Unpack and the MapList functions read back. Scrambled
 * names are checked by reversing them with the test's own decoder and RC4, so a change of marker,
 * key or alphabet shows as a mismatch. The container tests share a fixture that points the data
 * folder at a temporary directory and frees the global map list around each test.
 */
#include "catalogue/vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/base64.h"
#include "catalogue/map_container.h"
#include "netenginer/rc4.h"
#include "platform/os/app_folders.h"
#include "platform/os/mount_points.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

using tess_test::TempDir;

TEST(Base64, EncodesTheRfcVectorsAndReportsTheRoomItNeeds) {
  // The seven vectors cover every remainder of the input length modulo 3: one leftover byte gives
  // two padding characters, two leftover bytes give one, and none gives none.
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    char out[16];
    // n goes in as the room in out and comes back as the count written; out is not terminated, so
    // the result is built from n.
    size_t n = sizeof out;
    ASSERT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>(c[0]), std::strlen(c[0]), out, &n, BASE64_STANDARD), 0);
    EXPECT_EQ(std::string(out, n), c[1]);
  }
  char small[3];
  size_t n = sizeof small;
  // Four bytes need eight characters, so a three-byte buffer fails with 3 and n reports the 8
  // needed.
  EXPECT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>("abcd"), 4, small, &n, BASE64_STANDARD), 3);
  EXPECT_EQ(n, 8u);
  // A flag value of 0 in place of BASE64_STANDARD gives 2, a different code from the short
  // buffer's 3.
  EXPECT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>("a"), 1, small, &n, 0), 2);
}

// A scrambled name of user "user" and password "secret" decoded and deciphered back.
std::string Deciphered(const std::string& name) {
  // Standard Base64 with '-' in place of '/', so that every name can be a file name.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  // Each character adds 6 bits, and whenever 8 or more are pending the top 8 become a byte, so
  // four characters (24 bits) give three bytes; older bits left in acc are dropped by the uint8_t
  // cast.
  for (char c : name) {
    // Padding ends the data.
    if (c == '=') break;
    acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  uint8_t state[kRc4StateSize];
  // The key is the user followed by the password, 4 + 6 = 10 bytes.
  RC4_Init(state, 10, "usersecret");
  RC4_Crypt(state, static_cast<uint32_t>(bytes.size()), bytes.data());
  return std::string(bytes.begin(), bytes.end());
}

TEST(Vault, ScrambledNamesAreFileNamesThatDecipherToThePath) {
  // A name with a blank, a one-letter name, and one with UTF-8 bytes beyond ASCII.
  for (const char* path : {"/pics/Holiday 2020", "/a", "/data/x/\xe4\xb8\xad\xe6\x96\x87"}) {
    std::string name = Vault_ScrambledName(path, "user", "secret");
    // The name holds no '/', the same inputs give the same name, and a one-letter change in the
    // password gives another name.
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name, Vault_ScrambledName(path, "user", "secret"));
    EXPECT_NE(name, Vault_ScrambledName(path, "user", "secreT"));
    // The plain text is the path without its leading '/', wrapped between the two markers.
    EXPECT_EQ(Deciphered(name), std::string("<+*[") + (path + 1) + "]*+>");
  }
  // The key is the first 12 bytes of user and password together.
  const std::string twelve = Vault_ScrambledName("/pics/a", "abcdef", "ghijkl");
  // "abcdef" plus "ghijkl" is exactly 12 bytes, so changing the 12th byte changes the name while
  // adding a 13th changes nothing.
  EXPECT_NE(twelve, Vault_ScrambledName("/pics/a", "abcdef", "ghijkL"));
  EXPECT_EQ(twelve, Vault_ScrambledName("/pics/a", "abcdef", "ghijklm"));
}

// On a file system mounted elsewhere than at the root the name leaves the mount point out, so
// the disk keeps its names at any mount point; a source moved in under the name of its whole
// path (as earlier builds named it) still comes back out.
TEST(Vault, ANameLeavesOutTheMountPointAndAWholePathNameStillComesOut) {
  const std::string mount = "/dev/shm";
  // The test needs /dev/shm to be its own mount point; elsewhere it is skipped.
  if (MountPointOf(mount) != mount) GTEST_SKIP() << "no second file system";
  TempDir on_mount(mount);
  const std::string dir = on_mount.str();
  const std::string path = dir + "/pics";
  // The name of /dev/shm/<temp>/pics is built from <temp>/pics, the text after the mount point and
  // its '/'.
  EXPECT_EQ(Deciphered(Vault_ScrambledName(path.c_str(), "user", "secret")),
            "<+*[" + path.substr(mount.size() + 1) + "]*+>");

  tess_test::MakeTree(dir, {{"pics/a.jpg", "a"}});
  // Builds the whole-path name by hand in the order Deciphered undoes it: markers, RC4 keyed with
  // "usersecret", Base64, then '/' turned into '-'.
  std::string whole = "<+*[" + path.substr(1) + "]*+>";
  uint8_t state[kRc4StateSize];
  RC4_Init(state, 10, "usersecret");
  RC4_Crypt(state, static_cast<uint32_t>(whole.size()), reinterpret_cast<uint8_t*>(whole.data()));
  // Room for padded Base64: 20 bytes, for example, give (20 + 2) / 3 * 4 = 28 characters, the
  // padded length the first test shows.
  std::string name((whole.size() + 2) / 3 * 4, '\0');
  size_t length = name.size();
  ASSERT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), name.data(), &length,
                          BASE64_STANDARD), 0);
  std::replace(name.begin(), name.end(), '/', '-');
  // The source is renamed straight into the vault folder beside it under the hand-built name,
  // bypassing Vault_Move.
  const char* inner = Vault_FolderBeside(path.c_str());
  ASSERT_NE(inner, nullptr);
  std::filesystem::rename(path, std::string(inner) + "/" + name);
  // Moving out must still find the source under that whole-path name and restore it at path.
  ASSERT_EQ(Vault_MoveScrambled(path.c_str(), 0, "user", "secret"), 0);
  EXPECT_EQ(TempDir::Read(path + "/a.jpg"), "a");
}

TEST(Vault, MovesInAndOutWithoutEverReplacing) {
  TempDir dir;
  tess_test::MakeTree(dir.path(), {{"Snap/a.jpg", "a"}, {"file.jpg", "f"}});
  std::string snap = (dir.path() / "Snap").string();
  // Direction 1 moves in: Snap goes to <parent>/kVaultFolderName/kVaultInnerName/Snap.
  ASSERT_EQ(Vault_Move(snap.c_str(), 1), 0);
  std::string inside = dir.str() + "/" + kVaultFolderName + "/" + kVaultInnerName + "/Snap/a.jpg";
  EXPECT_EQ(TempDir::Read(inside), "a");
  EXPECT_TRUE(IsVaultPath(inside.c_str()));
  char buffer[512];
  // Vault_PathFor writes the in-vault folder of snap into buffer and returns it.
  EXPECT_EQ(std::string(Vault_PathFor(snap.c_str(), buffer, sizeof buffer)) + "/a.jpg", inside);

  tess_test::MakeTree(dir.path(), {{"Snap/", ""}});  // the place was taken again
  // Direction 0 moves out; with Snap present again it fails with -3 and leaves the vaulted copy
  // untouched.
  EXPECT_EQ(Vault_Move(snap.c_str(), 0), -3);
  EXPECT_EQ(TempDir::Read(inside), "a");
  std::filesystem::remove(snap);
  ASSERT_EQ(Vault_Move(snap.c_str(), 0), 0);
  EXPECT_EQ(TempDir::Read(snap + "/a.jpg"), "a");

  std::string file = (dir.path() / "file.jpg").string();
  // A single file moves in and out under a scrambled name just as a folder does.
  ASSERT_EQ(Vault_MoveScrambled(file.c_str(), 1, "u", "p"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(Vault_MoveScrambled(file.c_str(), 0, "u", "p"), 0);
  EXPECT_EQ(TempDir::Read(file), "f");

  // -1 for a path with no folder part or an empty last name, -2 when the folder holding it is
  // missing, -3 when the source itself is missing.
  EXPECT_EQ(Vault_Move("nofolder", 1), -1);
  EXPECT_EQ(Vault_Move((dir.str() + "/").c_str(), 1), -1);
  EXPECT_EQ(Vault_Move((dir.str() + "/missing/x").c_str(), 1), -2);
  EXPECT_EQ(Vault_Move((dir.str() + "/missing.jpg").c_str(), 1), -3);
}

class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder and the map list are process-wide, so each test points the folder at its own
    // directory and starts with an empty list.
    UseDataFolder(dir_.str());
    MapList_Free();
    // A 304-byte catalogue in group folder Group; its 300-byte head is long enough to show whether
    // the packed copy hides it.
    catalogue_ = dir_.Write("vmgr/Group/Trip.snap", std::string(300, 'c') + "tail").string();
  }
  void TearDown() override {
    MapList_Free();
  }
  // Path of a container in the vault data folder.
  std::string Vaulted(const char* name) const { return std::string(Vault_DataFolder()) + "/" + name; }
  TempDir dir_;
  std::string catalogue_;
};

TEST_F(Containers, RoundTripChecksTheOwnerAndTheGroup) {
  std::string owner = MapContainer_Owner("me", "pw");
  ASSERT_EQ(MapFile_Write(catalogue_.c_str(), "@1-2.map", owner.c_str()), 0);
  std::string packed = TempDir::Read(Vaulted("@1-2.map"));
  EXPECT_EQ(packed.find("Trip"), std::string::npos);
  EXPECT_EQ(packed.find(std::string(300, 'c')), std::string::npos);  // the head is obscured

  std::vector<uint8_t> out;
  // The group matches without regard to case ("group" finds "Group"), and the stored name joins
  // group and file with a backslash.
  const char* name = MapContainer_Unpack(Vaulted("@1-2.map").c_str(), owner.c_str(), "group", &out);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Group\\Trip.snap");
  EXPECT_EQ(std::string(out.begin(), out.end()), TempDir::Read(catalogue_));
  // A wrong owner or another group gives nullptr; with both null no check is made, only the stored
  // name comes back, and out may be null.
  EXPECT_EQ(MapContainer_Unpack(Vaulted("@1-2.map").c_str(), "me@pX", nullptr, &out), nullptr);
  EXPECT_EQ(MapContainer_Unpack(Vaulted("@1-2.map").c_str(), nullptr, "Other", nullptr), nullptr);
  EXPECT_STREQ(MapContainer_Unpack(Vaulted("@1-2.map").c_str(), nullptr, nullptr, nullptr), "Group\\Trip.snap");
}

TEST_F(Containers, StoredNamesUpTo247BytesPack) {
  std::string owner = MapContainer_Owner("me", "pw");
  for (size_t file_bytes : {241, 242}) {  // with "Group" and the separator: 247 or 248 bytes
    SCOPED_TRACE(file_bytes);
    const std::string file = std::string(file_bytes - 5, 't') + ".snap";
    const std::string catalogue = dir_.Write("vmgr/Group/" + file, "body").string();
    const bool fits = file_bytes == 241;
    // The stored name is group, separator and file: 5 + 1 + 241 = 247 fits and gives 0, while one
    // byte more gives -1.
    EXPECT_EQ(MapFile_Write(catalogue.c_str(), "@3-4.map", owner.c_str()), fits ? 0 : -1);
    if (!fits) continue;
    const char* name = MapContainer_Unpack(Vaulted("@3-4.map").c_str(), nullptr, "Group", nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "Group\\" + file);
  }
}

TEST_F(Containers, ListingSkipsDamagedAndForgedContainers) {
  std::string owner = MapContainer_Owner("me", "pw");
  ASSERT_EQ(MapFile_Write(catalogue_.c_str(), "@a.map", owner.c_str()), 0);
  std::string good = TempDir::Read(Vaulted("@a.map"));

  // Forged stored names: the name is enciphered by XOR with a keystream, so flipping bits
  // turns "Group\Trip.snap" into any other name of the same length.
  auto forge = [&](const std::string& name) {
    std::string f = good;
    std::string plain = "Group\\Trip.snap";
    // In this container the stored name starts at byte 12 and its length sits at byte 8; every
    // forged name is 15 bytes, like the real one.
    for (size_t i = 0; i < plain.size(); ++i) f[12 + i] = static_cast<char>(f[12 + i] ^ plain[i] ^ name[i]);
    return f;
  };
  dir_.Write(std::string(kVaultFolderName) + "/@up.map", forge("..\\..\\aaaa.snap"));
  dir_.Write(std::string(kVaultFolderName) + "/@slash.map", forge("Group\\../x.snap"));
  dir_.Write(std::string(kVaultFolderName) + "/@ok.map", forge("Other\\Trip.snap"));

  std::string bad_magic = good;
  bad_magic[0] = static_cast<char>(bad_magic[0] ^ 1);
  dir_.Write(std::string(kVaultFolderName) + "/@bad.map", bad_magic);
  std::string huge_name = good;
  huge_name[8] = '\x7f';  // stored-name length far beyond the header
  dir_.Write(std::string(kVaultFolderName) + "/@huge.map", huge_name);
  std::string short_body = good.substr(0, good.size() - 10);
  dir_.Write(std::string(kVaultFolderName) + "/@short.map", short_body);
  dir_.Write(std::string(kVaultFolderName) + "/notes.txt", good);

  // Frees the list so that the load reads the folder as it is now.
  MapList_Free();
  EXPECT_EQ(MapList_Load(), 3);  // @a, @short (its header is whole) and @ok
  // The parent-folder forgery, the one with '/', the bad magic, the oversized length and notes.txt
  // are all left out; selection ignores case.
  EXPECT_EQ(MapList_Select("GROUP"), 2);
  EXPECT_EQ(MapList_Select("other"), 1);
  std::vector<uint8_t> out;
  // @short lists, but it cannot be unpacked because its body is ten bytes short.
  EXPECT_EQ(MapContainer_Unpack(Vaulted("@short.map").c_str(), owner.c_str(), nullptr, &out), nullptr);
  EXPECT_EQ(MapList_Select("none"), 0);
  // A null group selects every listed container.
  EXPECT_EQ(MapList_Select(nullptr), 3);
}

TEST_F(Containers, ListedGroupAndContainerNamesKeep127Characters) {
  // Two groups that differ only in their 128th character list as one group, and a container
  // name of 128 characters lists cut to 127.
  const std::string group(127, 'g');
  const std::string name127 = std::string(123, 'n') + ".map";
  const std::string name128 = std::string(124, 'm') + ".map";
  std::string owner = MapContainer_Owner("me", "pw");
  const std::string a = dir_.Write("vmgr/" + group + "/A.snap", "body a").string();
  const std::string b = dir_.Write("vmgr/" + group + "x/B.snap", "body b").string();
  ASSERT_EQ(MapFile_Write(a.c_str(), name127.c_str(), owner.c_str()), 0);
  ASSERT_EQ(MapFile_Write(b.c_str(), name128.c_str(), owner.c_str()), 0);

  MapList_Free();
  ASSERT_EQ(MapList_Load(), 2);
  // The second group, 128 characters long, is cut to 127 and lists as the first, so its full name
  // selects nothing while the 127-character name selects both.
  EXPECT_EQ(MapList_Select((group + "x").c_str()), 0);
  EXPECT_EQ(MapList_Select(group.c_str()), 2);
  std::vector<std::string> listed = MapList_Selection();
  std::sort(listed.begin(), listed.end());
  // name127 is 123 + 4 = 127 characters and stays whole; name128 loses its final 'p'.
  EXPECT_EQ(listed, (std::vector<std::string>{name128.substr(0, 127), name127}));
}

}  // namespace
