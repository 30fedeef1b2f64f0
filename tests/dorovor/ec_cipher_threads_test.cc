#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dorovor/ec_cipher.h"
#include "dorovor/ec_oracle.h"

namespace dorovor {
namespace {

// Threads that share the process-wide work area, and threads with work contexts of their own,
// all round-trip their blocks while running at the same time; the first calls also race on
// building the curve context.
TEST(EcCipherThreads, ConcurrentCallersKeepTheirBlocks) {
  std::mt19937_64 rng(5);
  const ec_oracle::KeyPair keys = ec_oracle::make_key_pair(rng);
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<int> failures(2 * kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool own_context = t % 2 == 1;
      auto work = std::make_unique<PkWorkContext>();
      for (int round = 0; round < kRounds; ++round) {
        std::array<uint8_t, 16> plain{}, back{};
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(t * 31 + round + i);
        std::array<uint8_t, 80> block{};
        const int enc = own_context ? pk_encrypt(work.get(), keys.public_key.data(), plain.data(),
                                                 block.data())
                                    : EC_EncryptBlock(keys.public_key.data(), plain.data(),
                                                      block.data());
        const int dec = own_context ? pk_decrypt(work.get(), keys.private_key.data(),
                                                 block.data(), back.data())
                                    : EC_DecryptBlock(keys.private_key.data(), block.data(),
                                                      back.data());
        if (enc != kEcOk || dec != kEcOk || back != plain) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(2 * kThreads, 0));
}

}  // namespace
}  // namespace dorovor
