/*
 * Runs one lazily started worker that decodes the latest requested path and posts each decoded
 * picture to the window. Request and Forget hand over a single pending path under lock_; the
 * worker takes it, decodes outside the lock and waits again.
 */
#include "views/whole_picture_decoder.h"

#include <memory>

#include "imaging/picture_draw.h"
#include "platform/ui/window_post.h"

namespace {

void FreeWhole(DuiLib::WPARAM wParam, DuiLib::LPARAM) {
  // Runs for a posted result that finds no window: the temporary unique_ptr deletes the picture at
  // the end of the statement.
  std::unique_ptr<tess::WholePicture>(reinterpret_cast<tess::WholePicture*>(wParam));
}

}  // namespace

WholePictureDecoder::WholePictureDecoder(DuiLib::HWND window, DuiLib::UINT message)
    : window_(window), message_(message) {}

WholePictureDecoder::~WholePictureDecoder() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
    // Clearing next_ makes a pending request be dropped rather than decoded; join then waits only
    // for a decode already under way.
    next_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WholePictureDecoder::Request(const std::string& path) {
  // asked_ is touched only on this thread, so repeat requests are filtered without taking the
  // lock.
  if (path.empty() || path == asked_) return;
  asked_ = path;
  {
    std::lock_guard lock(lock_);
    next_ = path;
  }
  // The worker starts on the first request.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
}

void WholePictureDecoder::Forget() {
  asked_.clear();
  std::lock_guard lock(lock_);
  next_.clear();
}

void WholePictureDecoder::Run() {
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [this] { return stop_ || !next_.empty(); });
      if (stop_) return;
      // The swap empties next_, so a later request replaces only a path not yet taken.
      path.swap(next_);
    }
    std::unique_ptr<tess::WholePicture> whole = tess::ImageView_DecodeWhole(path);
    // release hands ownership to the message; FreeWhole frees it if no window receives it.
    if (whole) DuiLib::PostMessage(window_, message_, DuiLib::WPARAM(whole.release()), 0, FreeWhole);
  }
}
