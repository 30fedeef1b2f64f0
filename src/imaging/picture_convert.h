#pragma once
// Conversion of a picture file to another format, for the snap worker's convert job.
#include <string>

namespace tess {

// Writes the picture at `path` beside it with the extension of `kind` (0 jpg, 1 bmp, 2 png,
// 3 gif), encoded in that format, and returns the new path. Empty when the source type is
// unknown or already the target type, the name has no '.', a file of the new name exists, the
// source does not decode or has more than one frame, or the file cannot be written (nothing
// is left behind then). The source file is never changed.
std::string ConvertPictureFile(int kind, const std::string& path);

}  // namespace tess
