#pragma once
// Pictures decoded for thumbnails, held by path, so that another thumbnail size or another
// visit of the same files draws them again without decoding. A picture is held no larger than
// the largest thumbnail box it is drawn into; the least recently used go once the held bytes
// pass the limit.
//
// Threads: the cache is shared by every thread that makes thumbnails (one lock; the held
// pictures are never changed, so several threads draw one at once).
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/canvas.h"
#include "imaging/image_view.h"

namespace tess {

struct ThumbSource {
  Picture picture;              // fitted into the largest box
  int width = 0, height = 0;    // the original picture's size
};

class ThumbSourceCache {
 public:
  explicit ThumbSourceCache(size_t byte_limit) : byte_limit_(byte_limit) {}

  std::shared_ptr<const ThumbSource> Find(const std::string& path);
  void Put(const std::string& path, std::shared_ptr<const ThumbSource> source);
  // The pictures at `path` or below it (a folder, an archive, a snap database) changed or went.
  void DropUnder(const std::string& path);
  void Clear();
  size_t HeldBytes();

 private:
  struct Entry {
    std::shared_ptr<const ThumbSource> source;
    size_t bytes = 0;
    std::list<std::string>::iterator recent;
  };
  void Erase(std::map<std::string, Entry>::iterator it);

  const size_t byte_limit_;
  std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> recent_;  // least recently used first
  size_t bytes_ = 0;
};

// The thumbnail of the picture at `path` in the view's size, with the original picture's size:
// drawn from the cache when it holds the path, else decoded fitted into box_width x
// box_height (the largest thumbnail box; at least the view's) and kept. Null when the picture
// does not decode.
std::unique_ptr<Canvas> ImageView_MakeHeldThumb(ImageView& view, ThumbSourceCache& cache, const std::string& path,
                                                int box_width, int box_height, int& picture_width,
                                                int& picture_height);

}  // namespace tess
