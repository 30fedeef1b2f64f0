// Type detection and the decoding try list over arbitrary bytes: the leading bytes are read as
// a file name for the extension test, the whole input as picture bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/image_view.h"
#include "platform/image/picture_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t name_len = size > 0 ? data[0] % 16 : 0;
  if (size > name_len) {
    std::string_view name(reinterpret_cast<const char*>(data + 1), name_len < size - 1 ? name_len : size - 1);
    int ext = tess::PictureTypeByExtension(name);
    if (ext < 0 || ext > 17) __builtin_trap();
  }
  int magic = tess::PictureTypeByMagic(data, size);
  if (magic < 0 || magic > 4) __builtin_trap();

  static tess::ImageView* view = [] {
    auto* v = new tess::ImageView;
    tess::ImageView_Init(*v);
    tess::ImageView_Setup(*v, 64, 48, 0, 0);
    return v;
  }();
  if (tess::ImageView_Load(*view, data, size, true)) {
    if (view->picture->Width() <= 0 || view->picture->Height() <= 0) __builtin_trap();
  }
  return 0;
}
