#pragma once
// The file-dialog filter a skin text holds, with its "\0" escapes turned into the NULs the
// toolkit's file dialogs take. User-interface thread only.
#include <string>

// The filter under `key` (a full key such as "SnapTree\ImportGalleryFile"); empty when the
// skin lacks it.
std::string SkinFileFilter(const char* key);
