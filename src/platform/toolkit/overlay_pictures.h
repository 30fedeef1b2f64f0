#pragma once
// Pictures held in memory that gallery-cover names refer to by id (a cover name is outside
// text, so it never carries a memory address). The snap centre registers the skin's two cover
// pictures here and writes their ids into each gallery entry; the thumbnail drawing looks them up.
//
// Threads: any; the registry locks itself.
#include <cstdint>
#include <memory>
#include <vector>

// Registers a copy of `bytes` and returns its id (never 0).
uint32_t RegisterOverlayPicture(std::vector<uint8_t> bytes);
void UnregisterOverlayPicture(uint32_t id);
// The bytes of a registered picture, null for an unknown id.
std::shared_ptr<const std::vector<uint8_t>> FindOverlayPicture(uint32_t id);

// A skin picture as a gallery entry names it.
struct SkinPicture {
  uint32_t id = 0;    // 0 when the skin has no such entry
  uint32_t bytes = 0;
};
// The registered id of the skin package entry `name`: registered on first use and again only
// when the skin's bytes for it change.
SkinPicture RegisterSkinPicture(const char* name);

// The skin package entries of a gallery card: the frame drawn under each cover, and the picture
// shown in its place while the cover cannot be read.
inline constexpr char kGalleryCoverPicture[] = "image/gallerycover.png";
inline constexpr char kGalleryLoadPicture[] = "image/galleryload.png";
