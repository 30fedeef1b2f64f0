/*
 * Converts a picture file into another format and writes it beside the source. The target name is
 * the source name with its extension swapped. The source bytes come through the installed picture
 * reader. Only a picture that decodes to a single frame is encoded and written, as a new file.
 */
#include "imaging/picture_convert.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "imaging/picture_reader.h"
#include "platform/image/picture_types.h"
#include "netenginer/byte_buffer.h"
#include "platform/image/picture.h"
#include "platform/os/atomic_file.h"

namespace tess {

std::string ConvertPictureFile(int kind, const std::string& path) {
  static constexpr struct {
    const char* ext;
    int type;
  } kTargets[] = {{"jpg", kPictureJpeg}, {"bmp", kPictureBmp}, {"png", kPicturePng}, {"gif", kPictureGif}};
  if (kind < 0 || kind > 3) return {};
  const int source_type = PictureTypeByExtension(path);
  // A source already of the target type is refused, e.g. kind 2 on a .png file.
  if (source_type == kPictureUnknown || source_type == kTargets[kind].type) return {};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  // Only the text after the last '.' is replaced: photo.jpeg with kind 2 gives photo.png.
  const std::string target = path.substr(0, dot + 1) + kTargets[kind].ext;
  if (::access(target.c_str(), F_OK) == 0) return {};

  ByteBuffer buffer;
  size_t count = 0;
  if (!ReadPictureBytes(path, buffer, count)) return {};
  Picture picture;
  // Keeping every frame lets FrameCount see an animation, which the check below refuses.
  picture.SetKeepAllFrames(true);
  if (!picture.Decode(buffer.data.get(), count, source_type) || !picture.IsValid() ||
      picture.FrameCount() > 1)
    return {};
  std::vector<uint8_t> encoded;
  if (!picture.Encode(kTargets[kind].type, encoded)) return {};
  // Whole or not at all, and a file that took the name meanwhile is never replaced.
  const std::string_view bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  if (!WriteNewFileAtomic(target, bytes)) return {};
  return target;
}

}  // namespace tess
