#pragma once
// Decodes the viewer's pictures whole on a thread of its own, so that a zoom of a picture shown
// reduced never waits for the decode: the viewer draws the reduced picture stretched meanwhile
// and takes the whole one when its message arrives.
//
// Threads: owned and called by the user-interface thread. Its thread reads only the request
// handed to it and posts each result to the window, which owns it from then on.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/ui_types.h"

class WholePictureDecoder {
 public:
  // Results go to `window` as `message` with a tess::WholePicture* in wParam (the window frees
  // it; a message that finds no window is freed on the way).
  WholePictureDecoder(DuiLib::HWND window, DuiLib::UINT message);
  // Waits for a decode under way; a request not yet started is dropped.
  ~WholePictureDecoder();
  WholePictureDecoder(const WholePictureDecoder&) = delete;
  WholePictureDecoder& operator=(const WholePictureDecoder&) = delete;

  // Asks for `path`; a request not yet started gives way to it, and the path asked for last is
  // not asked for again.
  void Request(const std::string& path);
  // Drops a request not yet started and forgets the path asked for last (the viewer shows
  // another picture).
  void Forget();

 private:
  void Run();

  const DuiLib::HWND window_;
  const DuiLib::UINT message_;
  std::string asked_;  // user-interface thread only
  std::mutex lock_;
  std::condition_variable wake_;
  std::string next_;  // under lock_: the path to decode next, empty when none
  bool stop_ = false;
  std::thread thread_;
};
