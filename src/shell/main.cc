// The program's entry. The windows are not built yet: it finds and creates the application
// folders, starts logging, creates the snap centre with the picture conversion of the image
// library as its converter, says where its data lives and ends.
#include <clocale>
#include <cstdio>

#include "catalogue/snap_centre.h"
#include "imaging/picture_convert.h"
#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"

int main() {
  // Texts follow the user's environment; numbers keep the "C" form, so that what the program
  // writes (reports, catalogues, settings) reads the same under every locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (!InitAppFolders()) {
    std::fprintf(stderr, "tessaryn: cannot create the data folder %s\n", DataFolder().c_str());
    return 1;
  }
  DbgLog(1, "%s", "startup application");
  CSnapCenter::Instance()->SetConverter(tess::ConvertPictureFile);
  std::printf("Tessaryn: data in %s; the windows are not built yet.\n", DataFolder().c_str());
  CSnapCenter::Destroy();
  DbgLog(1, "%s", "finish application");
  return 0;
}
