/*
 * Adds received byte counts to an atomic total and turns them into a rate from a ring of five
 * timed samples: rate() records a sample at most every 500 ms and divides the bytes gained since
 * the oldest sample still held by the milliseconds between them.
 */
#include "webengine/webjob_speed.h"

#include "netenginer/zt/clock.h"

WebjobSpeedDetecter* WebjobSpeedDetecter::instance() {
  static WebjobSpeedDetecter* meter = new WebjobSpeedDetecter;  // lives for the process
  return meter;
}

void WebjobSpeedDetecter::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  total_.store(0);
  last_rate_ = 0;
  samples_ = 0;
}

void WebjobSpeedDetecter::add(std::int32_t count) {
  if (count < 0) return;
  total_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
}

float WebjobSpeedDetecter::rate(std::uint64_t* total) {
  std::lock_guard<std::mutex> guard(lock_);
  std::uint64_t now_total = total_.load();
  std::uint64_t now = zt::NowMs();
  int n = samples_;
  // Within 500 ms of the last sample the previous rate is returned and `total` is left as the
  // caller set it.
  if (n >= 1 && now - sample_ms_[(n - 1) % kSamples] < kMinSampleMs) return last_rate_;
  sample_total_[n % kSamples] = now_total;
  sample_ms_[n % kSamples] = now;
  samples_ = n + 1;
  if (total) *total = now_total;
  if (samples_ == 1) {
    last_rate_ = static_cast<float>(now_total);
  } else {
    // k is the oldest slot still held: after seven samples, written to slots 0,1,2,3,4,0,1, k is
    // 2.
    int k = samples_ >= kSamples ? (samples_ - kSamples) % kSamples : 0;
    std::uint64_t ms = now - sample_ms_[k];
    last_rate_ = ms == 0 ? last_rate_
                         : static_cast<float>(static_cast<double>(now_total - sample_total_[k]) /
                                              static_cast<double>(ms));
  }
  return last_rate_;
}
