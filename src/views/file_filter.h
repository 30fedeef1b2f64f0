#pragma once
// The file-dialog filter a skin text holds, with its "\0" escapes turned into the NULs the
// toolkit's file dialogs take. User-interface thread only.

// The filter under `key` (a full key such as "SnapTree\ImportGalleryFile"), valid until the
// next call; an empty list when the skin lacks it.
const char* SkinFileFilter(const char* key);
