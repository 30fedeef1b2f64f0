#pragma once
// A key pair made for the chat tests (d random below n, P = d G, computed independently of the
// cipher under test) and a test that owns the buffer pool while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "chat/chat_protocol.h"
#include "dorovor/ec_oracle.h"
#include "netenginer/buffer_pool.h"

namespace chat_test {

inline const ChatKeyPair& TestKeys() {
  static const ChatKeyPair keys = [] {
    std::mt19937_64 rng(20261215);
    const ec_oracle::KeyPair kp = ec_oracle::make_key_pair(rng);
    ChatKeyPair k;
    std::copy(kp.public_key.begin(), kp.public_key.end(), k.public_key.begin());
    std::copy(kp.private_key.begin(), kp.private_key.end(), k.private_key.begin());
    return k;
  }();
  return keys;
}

// The bytes as chat.ini writes a key: two hex digits a byte, in order.
inline std::string KeyHex(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "0123456789abcdef"[bytes[i] >> 4];
    s += "0123456789abcdef"[bytes[i] & 15];
  }
  return s;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(token_ = qorBuffer_Init(0x100000, 4096), 0u); }
  void TearDown() override { qorBuffer_Exit(token_); }
  static void Free(void* block) { qorBufferImpl::instance()->free(block); }

 private:
  uint32_t token_ = 0;
};

}  // namespace chat_test
