// Test programs that read pictures through the image views read them as the program does: with
// the catalogue's reader, which also opens pictures inside snap databases and archives. Linked
// as an object, so the reader is installed before main.
#include "catalogue/virtual_path.h"
#include "imaging/picture_reader.h"

namespace {

[[maybe_unused]] const bool installed = (tess::SetPictureReader(catalogue::LoadFileBytes), true);

}  // namespace
