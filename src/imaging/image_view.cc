/*
 * Loads pictures into an ImageView and manages its buffers and settings: ImageView_Init sets
 * defaults, Setup sizes the view and creates the transition states, and Teardown and Free release
 * them. Both Load overloads start with LoadCommon, which ends a running mouse effect and clears
 * the recorded JPEG size. They then try the libjpeg-turbo path for JPEG data, fall back to the
 * picture's decoders in DecodeBytes' order, and finally turn JPEGs upright by their EXIF
 * orientation. The turbo path decodes at a reduced scale when fitting to the view or when the
 * first frame only has to fill the show box, and it records the full source size alongside. The
 * file overload reads into the view's reusable read buffer and shrinks that buffer back to its
 * standard size afterwards.
 */
#include "imaging/image_view.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "imaging/picture_reader.h"
#include "imaging/effects.h"
#include "platform/image/picture_types.h"
#include "imaging/transitions.h"

namespace tess {

namespace {

void ResetReadBuffer(ImageView& view) {
  // Only a buffer grown past kReadBufferSize by a large file is replaced, and read_count goes to 0
  // with it. A buffer of the standard size is kept for the next read.
  if (view.read_buffer.capacity > static_cast<size_t>(kReadBufferSize)) {
    view.read_buffer.Replace(kReadBufferSize);
    view.read_count = 0;
  }
}

bool DecodeBytes(ImageView& view, const uint8_t* bytes, size_t count, int ext_type, int magic_type) {
  // Tries the extension's type, then the magic bytes' type when it differs, then every other type
  // of PictureTryOrder, so no type is tried twice.
  std::vector<int> tries;
  if (ext_type) tries.push_back(ext_type);
  if (magic_type && magic_type != ext_type) tries.push_back(magic_type);
  // Then the formats tried on bytes nothing tells, in their order.
  for (int t : PictureTryOrder())
    if (t != ext_type && t != magic_type) tries.push_back(t);
  // When every decoder refuses, the size limit's text wins over the later decoders' "not my
  // format": a picture that is too large says so.
  std::string error;
  for (int t : tries) {
    if (view.picture->Decode(bytes, count, t)) return true;
    const std::string& e = view.picture->LastError();
    // The first error is kept unless a later decoder reports the memory limit. An earlier
    // decoder's "not my format" followed by a decoder hitting the size limit leaves the limit's
    // text.
    if (error.empty() || (e == kPictureErrorMemory && error != kPictureErrorMemory)) error = e;
  }
  // The chosen error replaces whatever the last decoder left.
  view.picture->SetLastError(error);
  return false;
}

bool Decoded(const ImageView& view) {
  return view.picture->IsValid() && view.picture->Width() > 0 && view.picture->Height() > 0;
}

// Photographs from cameras and phones state in EXIF how they lie; the viewer and the thumbnails
// show them upright. The stated full size turns with the picture.
void UprightJpeg(ImageView& view, const uint8_t* bytes, size_t count) {
  CImageLibraryImpl& pic = *view.picture;
  if (pic.Type() != kPictureJpeg) return;
  const int orientation = JpegExifOrientation(bytes, count);
  // EXIF orientations 5 to 8 turn the picture a quarter, so the recorded full size swaps before
  // the pixels turn. After the general decoders these sizes are 0, and the swap changes nothing.
  if (orientation >= 5) std::swap(pic.source_jpeg_width, pic.source_jpeg_height);
  pic.ApplyOrientation(orientation);
}

bool LoadCommon(ImageView& view, bool fit) {
  if (!view.picture) view.picture = std::make_unique<CImageLibraryImpl>();
  // Cleared at every load so that a size from the last JPEG never stays with a picture of another
  // kind.
  view.picture->source_jpeg_width = 0;
  view.picture->source_jpeg_height = 0;
  view.shown_reduced = false;
  if (view.mouse_effect != 0) {
    MouseEffect_End(view);
    view.mouse_effect = 0;
  }
  // Keep-all-frames is the opposite of fit, and it is set before any decoder runs.
  view.picture->SetKeepAllFrames(!fit);
  // Always true; the shown callers ignore the result.
  return true;
}

}  // namespace

ImageView::ImageView() = default;
ImageView::~ImageView() = default;

void ImageView_Init(ImageView& view) {
  view.view_width = view.view_height = 0;
  view.frame_colour = view.background_colour = 0;
  view.view_aspect = 0;
  view.view_rect = {};
  // The read buffer stays empty until Setup or the file Load sizes it.
  view.read_buffer = {};
  view.read_count = 0;
  view.picture = std::make_unique<CImageLibraryImpl>();
  view.background = {};
  view.ring_x = view.ring_y = -1;
  view.effect_x = view.effect_y = 0;
  view.cached.reset();
  for (auto& c : view.corners) c.reset();
  view.ring.reset();
  view.corner_width = view.corner_height = 0;
  view.ring_radius = 40;
  view.corner_transparent = 0;
  view.zoom_mode = 1;
  view.mouse_effect = 0;
  view.scale = 1;
  view.zoom_step = 0;
  view.zoom_steps = 0;
  view.keep_zoom = false;
  view.corners_on = true;
  view.animation_kind = 0;
  view.effect_index = 0;
  view.transition.reset();
  view.water.reset();
  view.effect.reset();
  view.last_shown_path.clear();
  view.overlay = OverlayState{};
}

void ImageView_Setup(ImageView& view, int width, int height, uint32_t frame_colour,
                     uint32_t background_colour) {
  view.view_width = width;
  view.view_height = height;
  // Height over width: 1024 x 768 gives 0.75. A width of 0 gives 0 instead of dividing by zero.
  view.view_aspect = width != 0 ? static_cast<float>(height) / static_cast<float>(width) : 0.f;
  view.view_rect = {0, 0, width, height};
  // Colours are kept as 0x00RRGGBB values; any alpha byte passed by the caller is dropped.
  view.frame_colour = frame_colour & 0x00FFFFFF;
  view.background_colour = background_colour & 0x00FFFFFF;
  // The same background as blue, green, red and 0 bytes, taken from the low three bytes.
  view.background = {static_cast<uint8_t>(background_colour), static_cast<uint8_t>(background_colour >> 8),
                     static_cast<uint8_t>(background_colour >> 16), 0};
  // Sized here, so the first file load finds enough capacity and does not replace the buffer.
  view.read_buffer.Replace(kReadBufferSize);
  view.read_count = 0;
  // Both transitions start with the view's background colour; the water's key colour keeps its
  // default.
  view.transition = std::make_unique<TransitionState>();
  view.transition->background_colour = view.background_colour;
  view.water = std::make_unique<WaterTransitionState>();
  view.water->background_colour = view.background_colour;
}

void ImageView_Teardown(ImageView& view) {
  view.read_buffer = {};
  view.read_count = 0;
  view.transition.reset();
  view.water.reset();
}

void ImageView_Free(ImageView& view) {
  // The effect ends before the cached surface is reset, because ending a water effect draws its
  // last frame into that surface.
  if (view.mouse_effect != 0 || view.effect) MouseEffect_End(view);
  view.mouse_effect = 0;
  ImageView_Teardown(view);
  view.cached.reset();
  for (auto& c : view.corners) c.reset();
  view.ring.reset();
  view.overlay = OverlayState{};
  view.picture.reset();
  view.last_shown_path.clear();
}

void ImageView_FittedSize(int width, int height, int box_width, int box_height, int& fitted_width,
                          int& fitted_height) {
  fitted_width = width;
  fitted_height = height;
  // Sizes below 1, and a picture already inside the box, come back unchanged, so nothing is ever
  // enlarged.
  if (width <= 0 || height <= 0 || box_width <= 0 || box_height <= 0) return;
  if (width <= box_width && height <= box_height) return;
  // One scale for both sides keeps the shape: 4000 x 3000 into 800 x 800 scales by min(0.2,
  // 0.2667) to 800 x 600. Truncation can lose a pixel, and no side falls below 1.
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  fitted_width = std::max(1, static_cast<int>(width * scale));
  fitted_height = std::max(1, static_cast<int>(height * scale));
}

void ImageView_CoveringScale(int width, int height, int box_width, int box_height, int& num, int& denom) {
  num = denom = 1;
  int need_w = 0, need_h = 0;
  ImageView_FittedSize(width, height, box_width, box_height, need_w, need_h);
  // A fitted size equal to the picture means it already fits, and 1/1 is returned.
  if (need_w >= width && need_h >= height) return;
  int n = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&n);
  for (int i = 0; factors && i < n; ++i) {
    const tjscalingfactor f = factors[i];
    // Only reducing factors with positive terms count.
    if (f.num <= 0 || f.denom <= 0 || f.num > f.denom) continue;
    // A factor is taken only when it is smaller than the one held and still covers the fitted
    // size. Whatever order the library lists factors in, the result is the smallest covering one:
    // 4000 x 3000 for a 1000 x 750 box gives 1/4, since 1/8 yields only 500 x 375.
    if (static_cast<long long>(f.num) * denom >= static_cast<long long>(num) * f.denom) continue;  // not smaller
    // Sizes round up here, as libjpeg-turbo's scaled sizes do.
    const long long w = (static_cast<long long>(width) * f.num + f.denom - 1) / f.denom;
    const long long h = (static_cast<long long>(height) * f.num + f.denom - 1) / f.denom;
    if (w >= need_w && h >= need_h) {
      num = f.num;
      denom = f.denom;
    }
  }
}

bool ImageView_DecodeJpegFast(ImageView& view, const uint8_t* bytes, size_t count, bool fit) {
  // Lengths beyond 32 bits are refused before they reach the unsigned long length the turbo calls
  // take.
  if (!bytes || count == 0 || count > 0xFFFFFFFFu) return false;
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int width = 0, height = 0, subsamp = 0;
  // Only headers with both sides from 1 to kPictureMaxSide go further. The handle is destroyed on
  // every return path below.
  if (tjDecompressHeader2(tj, const_cast<uint8_t*>(bytes), static_cast<unsigned long>(count), &width,
                          &height, &subsamp) != 0 ||
      width <= 0 || height <= 0 || width > kPictureMaxSide || height > kPictureMaxSide) {
    tjDestroy(tj);
    return false;
  }
  // The full size is recorded before any reduction, so it stays known even for a reduced decode.
  view.picture->source_jpeg_width = width;
  view.picture->source_jpeg_height = height;

  int target_w = width, target_h = height;
  bool reduced_for_show = false;
  if (fit && view.view_width > 0 && view.view_height > 0) {
    // The larger of the two ratios is used, so the result fits both ways: 4000 x 3000 in a 1000 x
    // 1000 view gives 4.
    float ratio = std::max(static_cast<float>(height) / static_cast<float>(view.view_height),
                           static_cast<float>(width) / static_cast<float>(view.view_width));
    if (ratio > 1 && std::isfinite(ratio)) {
      int n = 0;
      const tjscalingfactor* factors = tjGetScalingFactors(&n);
      // Picks the factor whose reduction (denom / num) lies nearest the ratio, on either side. Of
      // 1/2 and 1/4, a ratio of 3.2 takes 1/4, so the decode may end a little smaller than the
      // view.
      float best = ratio;
      const tjscalingfactor* chosen = nullptr;
      for (int i = 0; factors && i < n; ++i) {
        float reduction = static_cast<float>(factors[i].denom) / static_cast<float>(factors[i].num);
        float d = std::fabs(reduction - ratio);
        if (d < best) {
          best = d;
          chosen = &factors[i];
        }
      }
      if (chosen) {
        target_w = (width * chosen->num + chosen->denom - 1) / chosen->denom;
        target_h = (height * chosen->num + chosen->denom - 1) / chosen->denom;
      }
    }
  } else if (!fit && view.show_width > 0 && view.show_height > 0) {
    // The viewer's first frame needs only as many pixels as the box shows; a picture that
    // lies on its side is fitted as it will stand.
    const bool turned = JpegExifOrientation(bytes, count) >= 5;
    int num = 1, denom = 1;
    ImageView_CoveringScale(width, height, turned ? view.show_height : view.show_width,
                            turned ? view.show_width : view.show_height, num, denom);
    target_w = (width * num + denom - 1) / denom;
    target_h = (height * num + denom - 1) / denom;
    // Marked reduced only when the covering factor is below 1/1; the view takes the flag only if
    // the decode succeeds.
    reduced_for_show = num < denom;
  }

  // Rows of three bytes a pixel are padded to a multiple of 4: a width of 101 gives 303 bytes,
  // rounded up to 304.
  const size_t pitch = (3 * static_cast<size_t>(target_w) + 3) & ~size_t{3};
  // The reduced size is checked against the picture limit for 24 bits, and the limit's text is
  // kept as the picture's error.
  if (const char* error = PictureSizeError(target_w, target_h, 24)) {
    view.picture->SetLastError(error);
    tjDestroy(tj);
    return false;
  }
  uint8_t* block = Picture::AllocDibBlock(pitch * target_h);
  // Decodes as BGR, bottom row first, into the pixel bits of the block.
  if (!block ||
      tjDecompress2(tj, bytes, static_cast<unsigned long>(count), Picture::DibBits(block), target_w,
                    static_cast<int>(pitch), target_h, TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS) != 0) {
    tjDestroy(tj);
    Picture::FreeDibBlock(block);
    return false;
  }
  // A failed destroy is only printed; the decode is already complete.
  if (tjDestroy(tj) == -1) std::printf("Error : executing tjDestroy()\n");
  // On success the block is not freed here, because the picture is created from it.
  if (!view.picture->CreateFromDib24(block, target_w, target_h, 24, static_cast<int>(pitch))) {
    Picture::FreeDibBlock(block);
    return false;
  }
  view.shown_reduced = reduced_for_show;
  return true;
}

bool ImageView_Load(ImageView& view, const uint8_t* bytes, size_t count, bool fit) {
  LoadCommon(view, fit);
  // Missing bytes leave no picture, just as a failed decode does.
  if (!bytes || count == 0) {
    view.picture->Destroy();
    return false;
  }
  const int magic = PictureTypeByMagic(bytes, count);
  // The fast path is chosen by the magic bytes alone, since raw bytes have no extension. A JPEG
  // the fast path cannot take falls through to the general decoders.
  bool done = magic == kPictureJpeg && ImageView_DecodeJpegFast(view, bytes, count, fit);
  if (!done) {
    // Sizes recorded by a failed fast attempt are cleared, so only turbo-decoded JPEGs keep them.
    view.picture->source_jpeg_width = view.picture->source_jpeg_height = 0;
    if (!DecodeBytes(view, bytes, count, kPictureUnknown, magic)) return false;
  }
  UprightJpeg(view, bytes, count);
  // Counts above the int range are clamped to 0x7FFFFFFF.
  view.read_count = static_cast<int>(std::min<size_t>(count, 0x7FFFFFFF));
  return Decoded(view);
}

bool ImageView_Load(ImageView& view, const std::string& path, bool fit) {
  LoadCommon(view, fit);
  const int ext = PictureTypeByExtension(path);
  // The buffer is restored to the standard size when Init or Teardown left it empty.
  if (view.read_buffer.capacity < static_cast<size_t>(kReadBufferSize))
    view.read_buffer.Replace(kReadBufferSize);
  size_t count = 0;
  if (!ReadPictureBytes(path, view.read_buffer, count)) {
    // An unreadable source leaves no picture behind, as a failed decode does.
    view.picture->Destroy();
    return false;
  }
  const uint8_t* bytes = view.read_buffer.data.get();
  const int magic = PictureTypeByMagic(bytes, static_cast<size_t>(count));
  // If either the extension or the magic bytes name JPEG, the data goes to the fast path first.
  bool done = (ext == kPictureJpeg || magic == kPictureJpeg) &&
              ImageView_DecodeJpegFast(view, bytes, static_cast<size_t>(count), fit);
  if (!done) {
    view.picture->source_jpeg_width = view.picture->source_jpeg_height = 0;
    if (!DecodeBytes(view, bytes, static_cast<size_t>(count), ext, magic)) {
      ResetReadBuffer(view);
      return false;
    }
  }
  UprightJpeg(view, bytes, static_cast<size_t>(count));
  // A read that grew the buffer past kReadBufferSize ends with the buffer shrunk back and
  // read_count at 0, because ResetReadBuffer runs next.
  view.read_count = static_cast<int>(count);
  ResetReadBuffer(view);
  return Decoded(view);
}

}  // namespace tess
