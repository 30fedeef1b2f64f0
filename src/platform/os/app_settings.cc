#include "platform/os/app_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"
#include "platform/os/atomic_file.h"
#include "platform/os/shell_utils.h"

AppSettingsRecord AppSettings;

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
  return v;
}

// Per-run switches go back to their defaults, so the file never keeps a run's choice.
void ResetRunOnlyFields(AppSettingsRecord& r) {
  r.ThreadCount = 10;
  r.HistoryFilter = 1;
  r.ShutdownWhenDone = 0;
  r.Dirty = 0;
}

}  // namespace

std::string EncodeSettings(const AppSettingsRecord& r) {
  std::string out;
  out.reserve(kSettingsFileSize);
  PutU32(out, r.ImageFormat);
  PutU32(out, r.MinFileSize);
  PutU32(out, r.MaxFileSize);
  PutU32(out, r.ThreadCount);
  PutU32(out, r.FilesPerFolder);
  out.push_back(static_cast<char>(r.HistoryFilter));
  out.append(r.DownloadFolder, sizeof r.DownloadFolder);
  for (uint8_t b : {r.SoundHint, r.ShutdownWhenDone, r.Dirty, r.FirstStart})
    out.push_back(static_cast<char>(b));
  return out;
}

bool DecodeSettings(const std::string& in, AppSettingsRecord* r) {
  if (in.size() != kSettingsFileSize) return false;
  AppSettingsRecord d;
  d.ImageFormat = GetU32(in, 0);
  d.MinFileSize = GetU32(in, 4);
  d.MaxFileSize = GetU32(in, 8);
  d.ThreadCount = GetU32(in, 12);
  d.FilesPerFolder = GetU32(in, 16);
  d.HistoryFilter = uint8_t(in[20]);
  std::memcpy(d.DownloadFolder, in.data() + 21, sizeof d.DownloadFolder);
  d.DownloadFolder[sizeof d.DownloadFolder - 1] = '\0';  // the invariant holds whatever was read
  d.SoundHint = uint8_t(in[284]);
  d.ShutdownWhenDone = uint8_t(in[285]);
  d.Dirty = uint8_t(in[286]);
  d.FirstStart = uint8_t(in[287]);
  *r = d;
  return true;
}

namespace {

enum class SettingsRead { kMissing, kRead, kBad };

// Reads the settings image when `file` is a regular file of exactly the image's size; nothing
// else is read (a huge file, a folder, a pipe or a device). `why` says what was wrong.
SettingsRead ReadSettingsImage(const std::string& file, std::string* bytes, std::string* why) {
  // Non-blocking, so that opening a pipe nobody writes to returns at once.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return SettingsRead::kMissing;
    *why = std::strerror(errno);
    return SettingsRead::kBad;
  }
  SettingsRead result = SettingsRead::kBad;
  struct stat st;
  char buffer[kSettingsFileSize + 1];
  size_t got = 0;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else if (st.st_size != static_cast<off_t>(kSettingsFileSize)) {
    *why = std::to_string(st.st_size) + " bytes";
  } else {
    // One byte more than the image, to notice a file that grew since fstat.
    for (;;) {
      ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) *why = std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == sizeof buffer) break;
    }
    if (got == kSettingsFileSize) {
      bytes->assign(buffer, got);
      result = SettingsRead::kRead;
    } else if (why->empty()) {
      *why = std::to_string(got) + " bytes read";
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The engine hands the sizes and the files per folder on as signed 32-bit numbers.
constexpr uint32_t kLargestNumber = 0x7FFFFFFF;

bool KnownImageFormat(uint32_t v) { return v == 0x100000FF || (v >= 0x10000001 && v <= 0x10000003); }
bool SizesInRange(uint32_t min, uint32_t max) { return max > 0 && max <= kLargestNumber && min <= max; }
bool FilesPerFolderInRange(uint32_t v) { return v > 0 && v <= kLargestNumber; }
bool IsSwitch(uint8_t v) { return v <= 1; }

bool InsideFolder(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// The download folder of the image (`field`, its 263 bytes as stored) can be used when it is
// NUL-terminated and either "*" (the default, replaced below) or an absolute path to a folder
// that exists, or that lies inside the data folder and is made now.
bool UsableDownloadFolder(const char* field, size_t size, const std::string& data_folder) {
  if (!std::memchr(field, '\0', size)) return false;
  const std::string folder(field);
  if (folder == "*") return true;
  if (folder.empty() || folder.front() != '/') return false;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (data_folder.empty() || !InsideFolder(folder, data_folder)) return false;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// Takes into `r` each persisted field of `image` that passes its check; the others keep the
// value `r` has. Returns the names of the fields that failed, and sets `none_passed` when the
// picture type, the sizes, the files per folder and the download folder all failed: such a
// file is no settings image of ours.
std::string TakeCheckedFields(const std::string& image, const std::string& data_folder,
                              AppSettingsRecord* r, bool* none_passed) {
  AppSettingsRecord read;
  DecodeSettings(image, &read);
  std::string failed;
  int passed = 0;
  auto take = [&](bool ok, const char* name, auto&& store) {
    if (ok) {
      store();
      ++passed;
    } else {
      failed += failed.empty() ? name : std::string(", ") + name;
    }
  };
  take(KnownImageFormat(read.ImageFormat), "picture type", [&] { r->ImageFormat = read.ImageFormat; });
  take(SizesInRange(read.MinFileSize, read.MaxFileSize), "file sizes", [&] {
    r->MinFileSize = read.MinFileSize;
    r->MaxFileSize = read.MaxFileSize;
  });
  take(FilesPerFolderInRange(read.FilesPerFolder), "files per folder",
       [&] { r->FilesPerFolder = read.FilesPerFolder; });
  take(UsableDownloadFolder(image.data() + offsetof(AppSettingsRecord, DownloadFolder),
                            sizeof read.DownloadFolder, data_folder),
       "download folder", [&] { std::memcpy(r->DownloadFolder, read.DownloadFolder, sizeof read.DownloadFolder); });
  *none_passed = passed == 0;
  // The two switches alone say nothing about the file; they are taken when the rest is.
  take(IsSwitch(read.SoundHint), "sound hint", [&] { r->SoundHint = read.SoundHint; });
  take(IsSwitch(read.FirstStart), "first start", [&] { r->FirstStart = read.FirstStart; });
  return failed;
}

// Keeps an unusable file for the user to look at instead of overwriting it later.
void KeepAside(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "%s: %s; the default settings are used\n", file.c_str(), why.c_str());
  std::rename(file.c_str(), (file + ".bad").c_str());
}

}  // namespace

void LoadSettingsFrom(const std::string& file, const std::string& data_folder) {
  std::string bytes, why;
  switch (ReadSettingsImage(file, &bytes, &why)) {
    case SettingsRead::kRead: {
      AppSettingsRecord checked;  // a field that fails keeps its default
      bool none_passed = false;
      const std::string failed = TakeCheckedFields(bytes, data_folder, &checked, &none_passed);
      if (none_passed) {
        KeepAside(file, "no settings in it");
        break;
      }
      if (!failed.empty())
        std::fprintf(stderr, "%s: unusable %s; the default is used\n", file.c_str(), failed.c_str());
      AppSettings = checked;
      ResetRunOnlyFields(AppSettings);
      break;
    }
    case SettingsRead::kBad:
      KeepAside(file, why);
      break;
    case SettingsRead::kMissing:
      break;
  }
  if (AppSettings.DownloadFolder[0] == '*') {
    const std::string folder = DefaultDownloadFolder(data_folder);
    if (folder.size() < sizeof AppSettings.DownloadFolder) {
      std::memcpy(AppSettings.DownloadFolder, folder.c_str(), folder.size() + 1);
      mkdir(folder.c_str(), 0755);
    }
  }
}

std::string DefaultDownloadFolder(const std::string& data_folder) {
  return PathJoin(data_folder.c_str(), "Nevlora");
}

bool SaveSettingsTo(const std::string& file) {
  // The record keeps this run's values of the run-only fields: a write may come while it runs.
  AppSettingsRecord image = AppSettings;
  ResetRunOnlyFields(image);
  if (!tess::WriteFileAtomic(file, EncodeSettings(image))) return false;
  AppSettings.Dirty = 0;
  return true;
}

const char* SetDownloadFolder(const char* folder) {
  size_t len = std::strlen(folder);
  if (len >= sizeof AppSettings.DownloadFolder) return nullptr;
  if (std::strcmp(AppSettings.DownloadFolder, folder) == 0) return folder;
  std::memcpy(AppSettings.DownloadFolder, folder, len + 1);
  AppSettings.Dirty = 1;
  return AppSettings.DownloadFolder + len;
}

namespace {
std::string SettingsFile() { return PathJoin(DataFolder().c_str(), "setting.ini"); }
}  // namespace

void LoadSettings() { LoadSettingsFrom(SettingsFile(), DataFolder()); }

bool SaveSettings() { return SaveSettingsTo(SettingsFile()); }

bool WriteChangedSettings() {
  if (!AppSettings.Dirty) return true;
  const std::string file = SettingsFile();
  if (SaveSettingsTo(file)) return true;
  const std::string why = std::strerror(errno);
  std::fprintf(stderr, "tessaryn: the settings could not be written to %s: %s\n", file.c_str(), why.c_str());
  DbgLog(0, "the settings could not be written to %s: %s", file.c_str(), why.c_str());
  return false;
}
