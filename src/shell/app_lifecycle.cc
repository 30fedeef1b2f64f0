#include "shell/app_lifecycle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "catalogue/snap_centre.h"
#include "catalogue/vault.h"
#include "catalogue/virtual_path.h"
#include "imaging/picture_convert.h"
#include "imaging/picture_reader.h"
#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/atomic_file.h"
#include "platform/os/shell_utils.h"
#include "shell/crash_handler.h"
#include "webengine/certificate_reader.h"
#include "webengine/emulator_network.h"
#include "webengine/page_parser_binding.h"
#include "webengine/qor_net_enginer_ex.h"
#include "webengine/task_registry.h"

namespace fs = std::filesystem;

bool AppInit(std::string* error) {
  if (!InitAppFolders()) {
    *error = "cannot find or create the data folder in the documents folder";
    return false;
  }
  // The download folder "*" stands for must fit the settings, or "*" itself would be saved.
  if (DefaultDownloadFolder(DataFolder()).size() >= sizeof AppSettings.DownloadFolder) {
    *error = "the data folder " + DataFolder() + " has a path of " + std::to_string(DataFolder().size()) +
             " bytes; Tessaryn needs one shorter than " +
             std::to_string(sizeof AppSettings.DownloadFolder - DefaultDownloadFolder("").size()) +
             " bytes (set the documents folder with xdg-user-dirs-update)";
    return false;
  }
  SetCrashReportFolder(DataFolder());
  std::error_code ec;
  fs::create_directories(VmgrFolder(), ec);
  fs::create_directories(HistoryFolder(), ec);
  tess::RemoveStaleTempFiles(DataFolder(), false);
  tess::RemoveStaleTempFiles(VmgrFolder(), true);
  tess::RemoveStaleTempFiles(HistoryFolder(), true);
  tess::RemoveStaleTempFiles(PathJoin(DataFolder().c_str(), kVaultFolderName), false);  // containers
  LoadSettings();
  CSnapCenter::Instance()->SetConverter(tess::ConvertPictureFile);
  tess::SetPictureReader(catalogue::LoadFileBytes);
  qorrobot::instance();  // the engine owner; it switches engine logging on
  qorNetPrinter::instance()->setSink(UIPrinter::instance());
  // The engine's plug-ins and readers: the add-task dialogs read certificates through the
  // registry, and a search needs the page parser; a missing parser is reported when a search
  // loop is built.
  qorParser::create();
  InstallCertificateReader();
  RegisterEmulatorNetwork();
  return true;
}

namespace {

// Why `folder` cannot take the program's files; empty when a file can be made there.
std::string FolderProblem(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return folder + " is not a folder";
  // A write that is never committed: its temp file is made and removed again.
  tess::AtomicFileWriter probe(folder + "/.probe");
  if (!probe.ok()) return "cannot write in " + folder + ": " + std::strerror(errno);
  return {};
}

}  // namespace

std::string DataFolderProblem() {
  for (const std::string& folder : {DataFolder(), VmgrFolder(), HistoryFolder()}) {
    if (std::string problem = FolderProblem(folder); !problem.empty()) return problem;
  }
  return {};
}

int CopyTreeKeepingExisting(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return 0;
  int copied = 0;
  fs::create_directories(to, ec);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path target = fs::path(to) / fs::relative(it->path(), from, ec);
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else if (it->is_regular_file(ec) && !fs::exists(fs::symlink_status(target, ec))) {
      // Whole or not at all: a start cut short never leaves a cut file that later starts keep.
      tess::AtomicFileWriter out(target.string(), tess::kPublicFileMode, tess::AtomicFileWriter::Target::kNew);
      if (out.CopyFrom(it->path().string()) && out.Commit(tess::Placing::kKeepExisting)) ++copied;
    }
  }
  return copied;
}

void FirstStartWork() {
  if (!AppSettings.FirstStart || !DataFolderProblem().empty()) return;
  CopyTreeKeepingExisting(ProgramFolder() + "/histroy", HistoryFolder());
  ImportHelpDatabase((ProgramFolder() + "/help.db").c_str());
  AppSettings.FirstStart = 0;
  AppSettings.Dirty = 1;
}

void AppShutdown() {
  CSnapCenter::Destroy();
  // An engine still open (a task ran when the program was told to end) closes here.
  qorrobot::instance()->DeleteBridge();
  qorBinder::Cleanup();
  if (AppSettings.Dirty && !SaveSettings())
    std::fprintf(stderr, "tessaryn: the settings could not be saved\n");
}
