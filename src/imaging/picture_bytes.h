#pragma once
// Reading a picture's bytes for decoding: a plain file or a virtual picture path.
#include <cstddef>
#include <string>

#include "catalogue/byte_buffer.h"

namespace tess {

// Reads the picture at `path` into `buffer` (replaced by a larger one when needed) and sets
// `count`. False for a path that names no readable picture; a plain file counts only when it
// holds more than 16 bytes.
bool ReadPictureBytes(const std::string& path, catalogue::ByteBuffer& buffer, size_t& count);

}  // namespace tess
