#pragma once
// The picture formats the program knows, one row each, and every lookup made from the rows:
// by the name's extension, by the first bytes of the file, by a media type, the extension a
// type is stored under, the decoders' try order and the decoding dispatch (codecs.cc). Type
// ids are those of Picture (platform/image/picture.h). The rows are constant: any thread may
// read them. docs/DEVELOPING.md says how to add a format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tess {

class Picture;

struct PictureFormat {
  int type = 0;
  // The extensions a file of the format is named by, dot included; the first is the one a
  // file of the format is stored under. Unused places are null.
  std::array<const char*, 3> extensions{};
  // True when the leading `count` bytes open with the format's signature; null for a format
  // whose files open with plain numbers (TGA, WBMP) or that no extension names (JBIG).
  bool (*signature)(const uint8_t* bytes, size_t count) = nullptr;
  // The Content-Type values a server sends the format under, compared without regard to case.
  std::array<const char*, 3> media_types{};
  // Decodes a whole file in memory into an empty picture; `all_frames` false asks for frame 0
  // only. False with the picture's error text set when the bytes are not of the format.
  bool (*decode)(Picture& pic, const uint8_t* data, size_t size, bool all_frames) = nullptr;
  // Tried, in row order, on bytes that neither their name nor their first bytes tell.
  bool tried_unnamed = false;
  // The link suffixes (no dot, lower case) under which a site module takes a link to the
  // format as a picture of a type the program shows; the generic module keeps its own copy.
  std::array<const char*, 3> shown{};
};

// Every format, in the order the decoders try them.
std::span<const PictureFormat> PictureFormats();
// The row of a type id; null for 0 and ids no row has.
const PictureFormat* PictureFormatOf(int type);
// The types tried on bytes that neither their name nor their first bytes tell, in order.
std::span<const int> PictureTryOrder();

// The type that the name's extension stands for (case ignored), 0 for any other name and for
// names shorter than 4 characters.
int PictureTypeByExtension(std::string_view name);

// The type that the leading bytes say: "BM" BMP, FF D8 JPEG, "GIF" GIF, "PNG" in bytes 1..3 PNG
// (the first byte is not looked at); 0 otherwise. Only the `count` bytes given are looked at, so
// a short buffer never reads past its end; null gives 0.
int PictureTypeByMagic(const uint8_t* bytes, size_t count);

// The type that the leading bytes show by the signature its format opens with, for every
// format with a signature test; 0 when they show none. Only the `count` bytes given are
// looked at.
int PictureTypeBySignature(const uint8_t* bytes, size_t count);

// True for a type with an extension whose files open with no signature (TGA, WBMP): only the
// name or the media type can tell such a file.
bool PictureTypeHasNoSignature(int type);

// The extension (".webp", ".avif", ".heic", ".heif", ".jxl") of a picture format the decoders do
// not read, when the leading bytes show one; null otherwise.
const char* UndecodedPictureExtension(const uint8_t* bytes, size_t count);

// The type a Content-Type value names ("image/png; q=1" is PNG), 0 for any other value.
int PictureTypeByMediaType(std::string_view content_type);

// The extension a file of the type is given (".jpg" for JPEG), the first of those
// PictureTypeByExtension knows for it; null for a type without one.
const char* PictureTypeExtension(int type);

}  // namespace tess
