#pragma once
// Drawing what ImageView decoded: fitting into a box, rendering thumbnails, caching the viewer's
// picture once in premultiplied form, painting it with zoom, scrolling, cursor ring and corner
// pictures. Same thread rules as ImageView.
#include <array>
#include <memory>
#include <string>

#include "imaging/canvas.h"
#include "imaging/image_view.h"

namespace tess {

struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The picture's place in a box by the view's zoom mode; updates the view's scale (except in
// custom zoom). A picture without size gets an empty rectangle.
FitRect ImageView_FitRect(ImageView& view, int box_width, int box_height, int picture_width,
                          int picture_height);

// Draws the picture (null: the view's) as 32-bit pixels stretched by nearest pixel onto
// (x, y, width, height) of `dc`, clipped. A transparent-colour pixel or alpha 0 gives the
// background; an alpha plane blends ((256 - a) x background + a x colour) >> 8. In cache mode
// the background is transparent black and the alpha is kept (premultiplied pixels); otherwise
// it is the view's background and pixels are opaque. Returns the picture's row count, 0 when the
// picture has no pixels.
int ImageView_StretchDraw(ImageView& view, const Picture* picture, Canvas& dc, int x, int y,
                          int width, int height, bool cache_mode);

// A surface of the view's size: background, the picture at `fit`, the frame around it. Null
// when no surface of that size can be made.
std::unique_ptr<Canvas> ImageView_RenderDib(ImageView& view, const FitRect& fit,
                                            const Picture* picture);

// Replaces the cached surface by the picture (null: the view's) drawn once at its own size. When
// that surface is beyond the size limit nothing is cached and the view's picture says why.
void ImageView_CacheBitmap(ImageView& view, const Picture* picture);

// A thumbnail of the picture at `path` (or of `count` bytes in memory) fitted into the view;
// the picture object is emptied afterwards. Null when the picture does not decode.
std::unique_ptr<Canvas> ImageView_MakeThumb(ImageView& view, const std::string& path);
std::unique_ptr<Canvas> ImageView_MakeThumb(ImageView& view, const uint8_t* bytes, size_t count);

// The viewer's load-and-cache step; the same path twice reuses the cached surface. A transition
// cut short gives its real surface back first. A picture that does not decode, or whose surface
// would be beyond the limit, leaves nothing cached (the picture's last error says why).
void ImageView_Show(ImageView& view, const std::string& path);

// The box the viewer shows pictures in, for the next ImageView_Show; a picture decoded reduced
// that does not cover the new box (the window went full screen) is decoded again to cover it.
void ImageView_SetShowBox(ImageView& view, int width, int height);
// Decodes the shown picture whole when it was decoded reduced: flips and rotations, mouse
// effects and saved copies work on every pixel. The scale shown stays. False when no picture is
// shown (or it no longer decodes: then nothing is cached, as after a failed show).
bool ImageView_LoadFullSize(ImageView& view);

// The size the shown picture stands for: its whole size while it is decoded reduced, else the
// cached surface's. Fitting, zoom steps and scroll ranges count in these pixels, so a zoom of a
// reduced picture draws its surface stretched until the whole one replaces it.
void ImageView_ShownSize(const ImageView& view, int& width, int& height);

// A shown picture decoded whole away from its view, with its cached surface.
struct WholePicture {
  std::string path;
  std::unique_ptr<CImageLibraryImpl> picture;
  std::unique_ptr<Canvas> cached;
};
// Any thread: decodes `path` whole for the viewer and draws its surface; null when it does not
// decode or its surface is beyond the limit.
std::unique_ptr<WholePicture> ImageView_DecodeWhole(const std::string& path);
// The view's thread: makes `whole` the shown picture when the view still shows its path
// decoded reduced and no transition holds the surface; true then. The scale shown stays.
bool ImageView_AdoptWhole(ImageView& view, WholePicture& whole);

// The viewer's paint into `dc` inside `rect`; `rect` is rewritten to the part the picture
// covers, the scroll offsets are clamped (-1: the picture fits on that axis).
void ImageView_Paint(ImageView& view, Canvas& dc, Rect& rect, int& scroll_x, int& scroll_y);

float ImageView_ZoomBy(ImageView& view, int steps);
void ImageView_ComputeZoomStep(ImageView& view);
bool ImageView_GetScrollRange(const ImageView& view, int view_width, int view_height, int& x,
                              int& y);
bool ImageView_DropZoom(ImageView& view);
// Takes the four corner pictures (top-left, top-right, bottom-left, bottom-right; empty ones are
// skipped) and their transparent colour.
void ImageView_SetCornerImages(ImageView& view, std::array<Canvas, 4> corners,
                               uint32_t transparent_colour);
void ImageView_MakeCursorRing(ImageView& view);

}  // namespace tess
