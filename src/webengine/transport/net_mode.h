#pragma once
#include <cstdint>

// The network mode of a task: where its jobs fetch from.
enum NetModeValue : uint32_t {
  NETMODE_WEB = 0,
  NETMODE_EMULATOR = 1,
  NETMODE_LOCAL = 2,
};
