#pragma once
// The process-wide download speed meter: jobs add the bytes of every header text and body
// block they receive; the search loop asks for the rate once a second. The rate is taken over
// the last five samples, and a sample is taken at most every 500 ms.
//
// Threads: add and reset from any thread, rate from the loop thread. The total is an atomic,
// so the jobs' many adds never wait for each other; the samples are behind the meter's lock.
#include <atomic>
#include <cstdint>
#include <mutex>

class WebjobSpeedDetecter {
 public:
  static WebjobSpeedDetecter* instance();

  void reset();
  void add(std::int32_t count);
  // Bytes per millisecond; with `total`, the bytes counted so far when a sample was taken.
  float rate(std::uint64_t* total);

 private:
  static constexpr int kSamples = 5;
  static constexpr std::uint64_t kMinSampleMs = 500;

  std::mutex lock_;
  std::atomic<std::uint64_t> total_{0};
  float last_rate_ = 0;
  std::uint64_t sample_total_[kSamples] = {};
  std::uint64_t sample_ms_[kSamples] = {};
  int samples_ = 0;
};
