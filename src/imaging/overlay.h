#pragma once
// Gallery covers: an entry whose text is an overlay spec is drawn as the skin's frame picture
// with the gallery's chosen picture set into it and its name written below. The spec reads
//   cover=(id,bytes)<overlay=(path)default=(id,bytes)tag=(text)imagerect=(l,t,r,b)
//   textrect=(l,t,r,b)textcolor=(colour)fontheight=(n)
// (the skin's "CoverImage" text, which the snap centre fills) where cover and default name
// pictures of platform/toolkit/overlay_pictures.h (hexadecimal id, decimal byte count); a name
// never carries a memory address.
//
// Threads: parsing and drawing work on the calling thread's ImageView.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/overlay_pictures.h"
#include "imaging/canvas.h"
#include "imaging/image_view.h"

namespace tess {

// The value of `key` in `text`. A key is the word just before a "=(" outside every value (so
// a key's name inside a path or a tag is no key); its value ends at the ')' that closes it
// (nested parentheses counted from the value's second character; past a vault folder mark,
// whose own parentheses never count, at the first ')'). The first such key wins. At most 255
// bytes are kept. Null when the key is missing or a value before or of it is unclosed.
std::optional<std::string> ParseOverlayOption(std::string_view text, std::string_view key);
// Splits a value at ',' into at most `count` pieces (the last piece keeps the rest).
std::vector<std::string> SplitOverlayValues(const std::string& value, int count);

// Parses an overlay spec into the view's overlay state. False (overlay path and tag cleared)
// when the name holds no "<overlay=".
bool ImageView_ParseOverlay(ImageView& view, std::string_view name);

// A gallery entry's thumbnail: the cover fitted into the view with the overlay picture and the
// tag drawn on it. Only gallery entries (`gallery_entry`) are read as overlay specs; any other
// name is a picture path. `picture_width` and `picture_height` receive the cover's real size.
// Null when the picture does not decode (or a spec names no registered cover).
std::unique_ptr<Canvas> ImageView_MakeOverlayThumb(ImageView& view, const std::string& name,
                                                   bool gallery_entry, int& picture_width,
                                                   int& picture_height);

}  // namespace tess
