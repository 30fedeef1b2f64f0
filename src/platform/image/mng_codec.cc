// MNG and JNG through libmng. libmng plays the animation onto our BGRA canvas; every time it
// asks for a timer (the end of a frame) the canvas becomes a frame with that delay. Looping
// animations stop after the frame count libmng reports for one pass. libmng is driven under
// one process-wide lock, as its thread safety is not documented.
#include <cstdio>  // libmng.h pulls in jpeglib.h, which needs FILE
#include <libmng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

struct MngState {
  MemorySource source;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> canvas;  // BGRA, rows top-down
  bool refreshed = false;
  uint32_t ticks = 0;
  uint32_t timer = 0;
  const char* error = nullptr;
};

MngState* StateOf(mng_handle h) { return static_cast<MngState*>(mng_get_userdata(h)); }

mng_ptr MNG_DECL Alloc(mng_size_t n) { return std::calloc(1, n); }  // libmng expects zeroed blocks
void MNG_DECL Free(mng_ptr p, mng_size_t) { std::free(p); }
mng_bool MNG_DECL OpenStream(mng_handle) { return MNG_TRUE; }
mng_bool MNG_DECL CloseStream(mng_handle) { return MNG_TRUE; }

mng_bool MNG_DECL ReadData(mng_handle h, mng_ptr out, mng_uint32 n, mng_uint32p read) {
  *read = static_cast<mng_uint32>(StateOf(h)->source.Read(out, n));
  return MNG_TRUE;
}

mng_bool MNG_DECL ProcessHeader(mng_handle h, mng_uint32 width, mng_uint32 height) {
  MngState* s = StateOf(h);
  if (const char* error = PictureSizeError(width, height, 32)) {
    s->error = error;
    return MNG_FALSE;
  }
  s->width = width;
  s->height = height;
  s->canvas.assign(size_t{width} * height * 4, 0);
  return mng_set_canvasstyle(h, MNG_CANVAS_BGRA8) == MNG_NOERROR ? MNG_TRUE : MNG_FALSE;
}

mng_ptr MNG_DECL CanvasLine(mng_handle h, mng_uint32 line) {
  MngState* s = StateOf(h);
  if (line >= s->height) return nullptr;
  return s->canvas.data() + size_t{line} * s->width * 4;
}

mng_bool MNG_DECL Refresh(mng_handle h, mng_uint32, mng_uint32, mng_uint32, mng_uint32) {
  StateOf(h)->refreshed = true;
  return MNG_TRUE;
}

// The animation is played as fast as possible: the clock jumps by every timer.
mng_uint32 MNG_DECL TickCount(mng_handle h) { return StateOf(h)->ticks; }

mng_bool MNG_DECL SetTimer(mng_handle h, mng_uint32 msecs) {
  MngState* s = StateOf(h);
  s->timer = msecs;
  s->ticks += msecs;
  return MNG_TRUE;
}

mng_bool MNG_DECL ErrorProc(mng_handle, mng_int32, mng_int8, mng_chunkid, mng_uint32, mng_int32,
                            mng_int32, mng_pchar) {
  return MNG_FALSE;
}

struct MngClose {
  void operator()(mng_handle h) const {
    mng_reset(h);
    mng_cleanup(&h);
  }
};


// The chunks must tile the file and end with MEND (MNG) or IEND (JNG). libmng itself leaks
// memory on some streams that stop early, so those never reach it.
bool ChunksComplete(const uint8_t* data, size_t size, bool jng) {
  ByteReader r(data, size);
  r.Skip(8);
  uint32_t last = 0;
  while (r.remaining() > 0) {
    const uint32_t length = r.Be32();
    last = r.Be32();
    if (r.failed() || !r.Skip(length) || !r.Skip(4)) return false;
  }
  return last == (jng ? 0x49454E44u /* IEND */ : 0x4D454E44u /* MEND */);
}

std::mutex& MngLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool DecodeMng(Picture& pic, const uint8_t* data, size_t size, bool all_frames) {
  static constexpr uint8_t kMng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kJng[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size < 8 || (std::memcmp(data, kMng, 8) != 0 && std::memcmp(data, kJng, 8) != 0)) {
    return Fail(pic, "MNG: no MNG or JNG signature");
  }
  if (!ChunksComplete(data, size, data[0] == 0x8B)) return Fail(pic, "MNG: truncated file");
  std::lock_guard<std::mutex> guard(MngLock());
  MngState state;
  state.source = MemorySource{data, size};
  std::unique_ptr<std::remove_pointer_t<mng_handle>, MngClose> handle(mng_initialize(&state, Alloc, Free, nullptr));
  if (!handle) return Fail(pic, kPictureErrorMemory);
  mng_handle h = handle.get();
  if (mng_setcb_openstream(h, OpenStream) || mng_setcb_closestream(h, CloseStream) ||
      mng_setcb_readdata(h, ReadData) || mng_setcb_processheader(h, ProcessHeader) ||
      mng_setcb_getcanvasline(h, CanvasLine) || mng_setcb_refresh(h, Refresh) ||
      mng_setcb_gettickcount(h, TickCount) || mng_setcb_settimer(h, SetTimer) ||
      mng_setcb_errorproc(h, ErrorProc)) {
    return Fail(pic, "MNG: library set-up failed");
  }
  if (mng_read(h) != MNG_NOERROR || state.canvas.empty()) {
    return Fail(pic, state.error ? state.error : "MNG: corrupt or truncated data");
  }
  // Play until libmng reports the end. A looping animation never ends: it stops after the
  // frame count its header states, or at the frame cap, or when the frames fill the buffer
  // limit.
  const uint32_t stated = mng_get_framecount(h);
  const size_t cap = stated > 0 ? std::min<size_t>(stated, kPictureMaxFrames) : kPictureMaxFrames;
  const size_t frame_bytes = size_t{state.width} * state.height * 3;
  std::vector<Picture> frames;
  mng_retcode rc = mng_display(h);
  while (rc == MNG_NOERROR || rc == MNG_NEEDTIMERWAIT) {
    if (state.refreshed) {
      if ((frames.size() + 1) * frame_bytes > kPictureMaxBytes) break;
      Picture frame;
      if (!PictureFromCanvas(state.canvas.data(), static_cast<int>(state.width), static_cast<int>(state.height),
                             frame)) {
        break;
      }
      frame.SetFrameDelay(static_cast<int>(state.timer / 10));
      frames.push_back(std::move(frame));
      state.refreshed = false;
    }
    if (rc == MNG_NOERROR || !all_frames || frames.size() >= cap) break;
    state.timer = 0;
    rc = mng_display_resume(h);
  }
  return FramesToPicture(frames, pic, "MNG: corrupt or truncated data");
}

}  // namespace tess::codec
