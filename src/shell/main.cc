// The program's entry. The windows are not built yet: it finds and creates the application
// folders, starts logging, says where its data lives and ends.
#include <cstdio>

#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"

int main() {
  if (!InitAppFolders()) {
    std::fprintf(stderr, "tessaryn: cannot create the data folder %s\n", DataFolder().c_str());
    return 1;
  }
  DbgLog(1, "%s", "startup application");
  std::printf("Tessaryn: data in %s; the windows are not built yet.\n", DataFolder().c_str());
  DbgLog(1, "%s", "finish application");
  return 0;
}
