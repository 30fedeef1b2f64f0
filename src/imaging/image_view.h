#pragma once
// ImageView: everything one display keeps (the viewer has one, the thumbnail list another): its
// decoded picture and read buffer, the cached drawing, zoom and animation state; and the load
// that decodes into it.
//
// Threads: a view is used only by the thread that draws its display (the user-interface thread
// for the viewer, the list's worker for the thumbnails). What a display remembers between calls
// (the path last shown, the decoded cover, effect state, pixel buffer) is kept in its own view,
// so views on different threads never share state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/canvas.h"
#include "netenginer/byte_buffer.h"
#include "platform/image/picture.h"

namespace tess {

// The picture object: a Picture plus the full size stated by the JPEG header when the picture
// came through the fast path (0 otherwise; it may have been decoded at a reduced size).
struct CImageLibraryImpl : Picture {
  int source_jpeg_height = 0;
  int source_jpeg_width = 0;
};

// The parsed gallery-cover name (see overlay.h); kept per view.
struct OverlayState {
  uint32_t cover_id = 0, cover_bytes = 0;
  uint32_t default_id = 0, default_bytes = 0;
  Rect image_rect, text_rect;
  uint32_t text_colour = 0;
  int font_height = 0;
  std::string tag;      // at most 63 bytes
  std::string overlay;  // path of the picture drawn into image_rect
  uint32_t cached_cover_id = 0;  // the cover last decoded into `cover`
  std::unique_ptr<CImageLibraryImpl> cover;
};

struct TransitionState;
struct WaterTransitionState;
struct MouseEffectState;

inline constexpr int kReadBufferSize = 0x100000;
inline constexpr uint32_t kKeyColour = 0x010000;

struct ImageView {
  ImageView();
  ~ImageView();
  ImageView(const ImageView&) = delete;
  ImageView& operator=(const ImageView&) = delete;

  int view_width = 0, view_height = 0;
  // The brushes of the display are plain colour values (canvas.h's convention).
  uint32_t frame_colour = 0, background_colour = 0, key_colour = kKeyColour;
  float view_aspect = 0;
  Rect view_rect;
  ByteBuffer read_buffer;
  int read_count = 0;
  std::unique_ptr<CImageLibraryImpl> picture;
  std::array<uint8_t, 4> background{};  // blue, green, red, 0 of the background colour
  int ring_x = -1, ring_y = -1;
  int effect_x = 0, effect_y = 0;
  std::unique_ptr<Canvas> cached;  // the whole picture drawn once, premultiplied
  std::array<std::unique_ptr<Canvas>, 4> corners;  // top-left, top-right, bottom-left, bottom-right
  std::unique_ptr<Canvas> ring;
  int corner_width = 0, corner_height = 0, ring_radius = 40;
  uint32_t corner_transparent = 0;
  int zoom_mode = 1;     // 0, 1 fit; 2 stretch to the box; 3 custom scale
  int mouse_effect = 0;  // 0 none, 1 drag, 2 bulge, 3 pinch, 4 water
  float scale = 1;
  float zoom_step = 0;
  int zoom_steps = 0;
  bool keep_zoom = false, corners_on = true;
  int animation_kind = 0;  // 0 none, 1 frames, 2 transition, 3 water transition
  int effect_index = 0;
  std::unique_ptr<TransitionState> transition;
  std::unique_ptr<WaterTransitionState> water;
  std::unique_ptr<MouseEffectState> effect;
  std::string last_shown_path;
  OverlayState overlay;
  // The box the viewer shows its pictures in (0 x 0: unknown). A JPEG larger than it decodes
  // at the smallest reduction that still covers its fitted size; `shown_reduced` says so until
  // ImageView_LoadFullSize decodes it whole.
  int show_width = 0, show_height = 0;
  bool shown_reduced = false;
};

void ImageView_Init(ImageView& view);
// Stores the display size and colours (0x00RRGGBB), makes the read buffer and the animation
// states.
void ImageView_Setup(ImageView& view, int width, int height, uint32_t frame_colour,
                     uint32_t background_colour);
void ImageView_Teardown(ImageView& view);
void ImageView_Free(ImageView& view);

// Decodes the picture at `path` (plain file or virtual picture path) into the view's picture.
// fit: thumbnails and covers (frame 0 only; a JPEG larger than the view decodes reduced);
// otherwise every frame at full size. True when the picture is valid with a non-zero size.
bool ImageView_Load(ImageView& view, const std::string& path, bool fit);
// The same for `count` bytes in memory; never looked up by extension.
bool ImageView_Load(ImageView& view, const uint8_t* bytes, size_t count, bool fit);
// The TurboJPEG path: false when the header or the decoding fails (the caller falls back).
bool ImageView_DecodeJpegFast(ImageView& view, const uint8_t* bytes, size_t count, bool fit);

// The size a width x height picture takes when fitted into the box (never enlarged).
void ImageView_FittedSize(int width, int height, int box_width, int box_height, int& fitted_width,
                          int& fitted_height);
// Of TurboJPEG's reductions (num / denom, at most 1), the one whose picture is the smallest that
// still covers the fitted size of a width x height picture in the box; 1 / 1 when none is.
void ImageView_CoveringScale(int width, int height, int box_width, int box_height, int& num, int& denom);

}  // namespace tess
