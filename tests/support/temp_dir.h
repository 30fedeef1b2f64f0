#pragma once
// A folder under the system temp folder that lives as long as the object; every test that
// touches the file system works inside one, never in the user's home.
#include <filesystem>
#include <string>
#include <string_view>

namespace tess_test {

class TempDir {
 public:
  TempDir();
  // A folder below `parent` instead (a test that needs another file system than the temp
  // folder's).
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `bytes` to `relative` (creating its parent folders) and returns the full path.
  std::filesystem::path Write(std::string_view relative, std::string_view bytes) const;
  // Reads a whole file; an unreadable file reads as empty.
  static std::string Read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

}  // namespace tess_test
