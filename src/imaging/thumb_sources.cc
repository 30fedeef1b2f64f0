/*
 * Holds decoded thumbnail pictures in a byte-bounded least-recently-used cache keyed by path, and
 * draws thumbnails from it. ImageView_MakeHeldThumb looks a path up with Find. On a miss,
 * DecodeSource loads the picture through the view and shrinks it to the largest box, and Put
 * stores it, evicting the oldest entries until it fits. entries_ maps each path to its entry and
 * to an iterator into recent_, the use order. Every public method takes lock_, while Erase expects
 * it held.
 */
#include "imaging/thumb_sources.h"

#include <algorithm>
#include <utility>

#include "imaging/picture_draw.h"

namespace tess {

namespace {

// Row bytes times height, plus one byte per pixel when the picture has alpha; the pixel count is
// taken in 64 bits.
size_t PictureBytes(const Picture& pic) {
  const uint64_t pixels = static_cast<uint64_t>(pic.Width()) * static_cast<uint64_t>(pic.Height());
  return static_cast<size_t>(PictureRowBytes(pic.Width(), pic.Bpp()) * pic.Height() + (pic.HasAlpha() ? pixels : 0));
}

// Decodes `path` fitted into the box and shrinks it to its fitted size there.
std::shared_ptr<ThumbSource> DecodeSource(ImageView& view, const std::string& path, int box_width, int box_height) {
  // The load reduces a JPEG by the view's size: for a while the view stands for the box.
  const int view_width = view.view_width, view_height = view.view_height;
  view.view_width = box_width;
  view.view_height = box_height;
  const bool loaded = ImageView_Load(view, path, true);
  // The size is restored before the result is checked, so a failed load also leaves the view's
  // size as it was.
  view.view_width = view_width;
  view.view_height = view_height;
  if (!loaded) return nullptr;
  CImageLibraryImpl& pic = *view.picture;
  auto source = std::make_shared<ThumbSource>();
  // A nonzero source JPEG size is taken as the size before the load reduced it; otherwise the
  // loaded size is the original.
  source->width = pic.source_jpeg_width ? pic.source_jpeg_width : pic.Width();
  source->height = pic.source_jpeg_height ? pic.source_jpeg_height : pic.Height();
  view.zoom_mode = 0;
  const FitRect fit = ImageView_FitRect(view, box_width, box_height, pic.Width(), pic.Height());
  // This only shrinks: a picture already inside the box keeps its loaded size. max(1, ...) keeps a
  // very thin fit from asking for zero.
  if (fit.width < pic.Width() || fit.height < pic.Height())
    pic.Resample(std::max(1, fit.width), std::max(1, fit.height), 1);
  const bool valid = pic.IsValid();
  if (valid) source->picture = std::move(static_cast<Picture&>(pic));
  // Destroy runs whether or not the picture was moved out.
  pic.Destroy();
  return valid ? source : nullptr;
}

}  // namespace

std::shared_ptr<const ThumbSource> ThumbSourceCache::Find(const std::string& path) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  // splice moves the path to the most recently used end and keeps the iterator stored in the entry
  // valid.
  recent_.splice(recent_.end(), recent_, it->second.recent);
  return it->second.source;
}

void ThumbSourceCache::Put(const std::string& path, std::shared_ptr<const ThumbSource> source) {
  if (!source) return;
  const size_t bytes = PictureBytes(source->picture);
  std::lock_guard lock(lock_);
  // A path put again drops its old entry first, so its bytes are not counted twice.
  if (auto it = entries_.find(path); it != entries_.end()) Erase(it);
  // A picture larger than the whole limit is not kept (its old entry is already gone). Otherwise
  // the least recently used go from the front of recent_ until it fits.
  if (bytes > byte_limit_) return;
  while (bytes_ + bytes > byte_limit_ && !recent_.empty()) Erase(entries_.find(recent_.front()));
  recent_.push_back(path);
  entries_[path] = Entry{std::move(source), bytes, std::prev(recent_.end())};
  bytes_ += bytes;
}

void ThumbSourceCache::DropUnder(const std::string& path) {
  std::lock_guard lock(lock_);
  // entries_ is ordered, so every key that begins with path lies in one run from lower_bound. For
  // example, "/a/" drops "/a/x.jpg" and "/a/b/y.png" and stops at "/b". it++ moves past the entry
  // before Erase removes it.
  for (auto it = entries_.lower_bound(path); it != entries_.end() && it->first.compare(0, path.size(), path) == 0;)
    Erase(it++);
}

void ThumbSourceCache::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
  recent_.clear();
  bytes_ = 0;
}

size_t ThumbSourceCache::HeldBytes() {
  std::lock_guard lock(lock_);
  return bytes_;
}

// The caller holds lock_ and passes an iterator to an existing entry.
void ThumbSourceCache::Erase(std::map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.bytes;
  recent_.erase(it->second.recent);
  entries_.erase(it);
}

std::unique_ptr<Canvas> ImageView_MakeHeldThumb(ImageView& view, ThumbSourceCache& cache, const std::string& path,
                                                int box_width, int box_height, int& picture_width,
                                                int& picture_height) {
  std::shared_ptr<const ThumbSource> source = cache.Find(path);
  if (!source) {
    std::shared_ptr<ThumbSource> made =
        DecodeSource(view, path, std::max(box_width, view.view_width), std::max(box_height, view.view_height));
    if (!made) return nullptr;
    cache.Put(path, made);
    source = std::move(made);
  }
  // These report the original picture's size, not the held one's.
  picture_width = source->width;
  picture_height = source->height;
  view.zoom_mode = 0;
  // The fit uses the view's own size, which can be smaller than the box the picture was decoded
  // for.
  const FitRect fit =
      ImageView_FitRect(view, view.view_width, view.view_height, source->picture.Width(), source->picture.Height());
  return ImageView_RenderDib(view, fit, &source->picture);
}

}  // namespace tess
