#pragma once
// Where the image views read a picture's bytes from. A picture path may name an item inside a
// container that only a higher layer can open, so the program installs that layer's reader at
// start; imaging itself knows no container.
//
// Threads: install before the first read; reads may then come from any thread.
#include <cstddef>
#include <string_view>

#include "netenginer/byte_buffer.h"

namespace tess {

// Reads the whole picture named by `path` into `buffer` (growing it as needed) and sets `count`
// to the number of bytes read; false when the picture cannot be read.
using PictureReader = bool (*)(std::string_view path, ByteBuffer& buffer, size_t& count);

// Installs `reader` (null: none) and returns the one it replaces.
PictureReader SetPictureReader(PictureReader reader);
// The installed reader's answer; false (count 0) while none is installed.
bool ReadPictureBytes(std::string_view path, ByteBuffer& buffer, size_t& count);

}  // namespace tess
