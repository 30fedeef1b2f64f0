#pragma once
// The messages the store's writers send to their sinks. The web engine's reports take this code
// over as it is, so it is defined here once, below both.
#include <cstdint>

// _DUMP_FILE: a download reached the disk under its name. p1 its path in a 256-byte record (the
// slot record, whose path comes first, where a flush wrote it), p2 its size.
inline constexpr std::uint32_t _DUMP_FILE = 0xE2000013;

// _DOWNLOAD_KEPT: the committer finished a download handed to it. p1 the URL it came from
// (valid during the call), p2 0 when the file took its name, else the errno of why not. Sent
// on the committer's thread.
inline constexpr std::uint32_t _DOWNLOAD_KEPT = 0xE2000014;
