/*
 * Keeps one process-wide picture reader behind an atomic pointer; each read uses whichever reader
 * is installed at that moment.
 */
#include "imaging/picture_reader.h"

#include <atomic>

namespace tess {
namespace {

std::atomic<PictureReader> g_reader{nullptr};

}  // namespace

PictureReader SetPictureReader(PictureReader reader) { return g_reader.exchange(reader); }

bool ReadPictureBytes(std::string_view path, ByteBuffer& buffer, size_t& count) {
  count = 0;
  const PictureReader reader = g_reader.load();
  return reader && reader(path, buffer, count);
}

}  // namespace tess
