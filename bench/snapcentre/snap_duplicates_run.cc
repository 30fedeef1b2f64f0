// The snap centre's whole duplicate search over a folder, for comparison with jdupes and rmlint:
//   tess_snapdup <folder> <empty data folder>
// Catalogues the folder as a snap (the folder-scan job), lists every file below it, runs the
// duplicate job and collects the groups, the way the snap tree does. Prints the counts.
#include <cstdio>
#include <string>

#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_work.h"
#include "platform/os/app_folders.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <empty data folder>\n", argv[0]);
    return 2;
  }
  UseDataFolder(argv[2]);
  CSnapCenter* centre = CSnapCenter::Instance();
  if (!centre->LoadAll()) return 1;
  VNode* snap = centre->CreateSnap(argv[1], nullptr, centre->GroupNamed("HDisk"));
  if (!snap) return 1;
  while (VNode* node = centre->NextWork()) SnapWork_Run(centre, node);
  VNode* view = centre->StartDuplicateFind(snap);
  if (!view) return 1;
  int duplicates = SnapWork_Run(centre, centre->NextWork());
  size_t groups = centre->duplicate_groups.size();
  centre->CollectDuplicates();
  std::printf("%d files listed, %zu groups, %d duplicates\n", centre->root->file->count, groups, duplicates);
  CSnapCenter::Destroy();
  MapList_Free();
  return 0;
}
