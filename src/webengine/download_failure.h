#pragma once
// Why a download ended without a stored file, as the user can tell the cases apart: the job
// names it in its end record, the search loop keeps a count of each beside its counters, and
// the bottom panel shows the counts after the failed downloads.
//
// Threads: plain values; the tally is changed on the search loop's thread only.
#include <cassert>
#include <cstddef>
#include <cstdint>

enum class DownloadFailure : std::uint8_t {
  kNone = 0,     // stored
  kTooLarge,     // over the task's largest size, as stated or as read
  kTooSmall,     // under the task's smallest size, as stated or as read
  kEmpty,        // a whole answer without a byte
  kNotPicture,   // a page, or a type that is not stored
  kNotStored,    // no name or no slot for it, or the disk refused it
  kIncomplete,   // cut short, shorter than stated, or a body that could not be read
  kUnreachable,  // no answer, an error status, the site's page for a file that is gone, or
                 // redirects past the limit
  kEnd,          // not a reason: one past the last, so that the count follows the list
};

inline constexpr std::size_t kDownloadFailureKinds = static_cast<std::size_t>(DownloadFailure::kEnd);

// The reason an end record's byte names; a byte past the list is a fault of its sender.
inline DownloadFailure DownloadFailureOf(std::uint8_t byte) {
  assert(byte < kDownloadFailureKinds);
  return byte < kDownloadFailureKinds ? static_cast<DownloadFailure>(byte) : DownloadFailure::kIncomplete;
}

// Failed downloads by reason, indexed by DownloadFailure (kNone stays 0).
struct DownloadFailureTally {
  std::uint32_t count[kDownloadFailureKinds] = {};

  void Add(DownloadFailure why) { count[Index(why)]++; }
  std::uint32_t of(DownloadFailure why) const { return count[Index(why)]; }

 private:
  static std::size_t Index(DownloadFailure why) {
    const auto at = static_cast<std::size_t>(why);
    assert(at < kDownloadFailureKinds);
    return at < kDownloadFailureKinds ? at : static_cast<std::size_t>(DownloadFailure::kIncomplete);
  }
};
