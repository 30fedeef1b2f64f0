#pragma once
// Picture type detection: by the name's extension and by the first bytes of the file, and the
// extension a type is stored under. Type ids are those of Picture (platform/image/picture.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tess {

// The type that the name's extension stands for (case ignored), 0 for any other name and for
// names shorter than 4 characters.
int PictureTypeByExtension(std::string_view name);

// The type that the leading bytes say: "BM" BMP, FF D8 JPEG, "GIF" GIF, "PNG" in bytes 1..3 PNG
// (the first byte is not looked at); 0 otherwise. Only the `count` bytes given are looked at, so
// a short buffer never reads past its end; null gives 0.
int PictureTypeByMagic(const uint8_t* bytes, size_t count);

// The type that the leading bytes show by the signature its format opens with, for every type
// the decoders read whose format has one: all but TGA and WBMP, whose headers open with plain
// numbers, and JBIG, which no extension names. 0 when they show none; only the `count` bytes
// given are looked at.
int PictureTypeBySignature(const uint8_t* bytes, size_t count);

// The extension (".webp", ".avif", ".heic", ".heif", ".jxl") of a picture format the decoders do
// not read, when the leading bytes show one; null otherwise.
const char* UndecodedPictureExtension(const uint8_t* bytes, size_t count);

// The type a Content-Type value names ("image/png; q=1" is PNG), 0 for any other value.
int PictureTypeByMediaType(std::string_view content_type);

// The extension a file of the type is given (".jpg" for JPEG), the first of those
// PictureTypeByExtension knows for it; null for a type without one.
const char* PictureTypeExtension(int type);

}  // namespace tess
