#pragma once
// A growable read buffer that readers fill for their callers (the picture readers share one).
// The caller owns it and usually keeps one per thread; a reader may replace it by a larger one
// (the old bytes are not kept unless the reader says so) and updates `capacity` to match.
#include <cstddef>
#include <cstdint>
#include <memory>

struct ByteBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;

  ByteBuffer() = default;
  explicit ByteBuffer(size_t n) { Replace(n); }

  // Drops the contents and makes room for `n` bytes (uninitialised).
  void Replace(size_t n) {
    data = std::make_unique_for_overwrite<uint8_t[]>(n);
    capacity = n;
  }
  // Makes room for at least `n` bytes, keeping the first `keep` bytes.
  void GrowKeeping(size_t n, size_t keep) {
    if (n <= capacity) return;
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(n);
    for (size_t i = 0; i < keep && i < capacity; ++i) bigger[i] = data[i];
    data = std::move(bigger);
    capacity = n;
  }
};
