#pragma once
// The messages the store's writers send to their sinks. The web engine's reports take this code
// over as it is, so it is defined here once, below both.
#include <cstdint>

// _DUMP_FILE: a download reached the disk. p1 the stored file's slot record (its path first, 256
// bytes), p2 its size.
inline constexpr std::uint32_t _DUMP_FILE = 0xE2000013;
