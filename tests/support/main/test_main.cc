// The main of every test program without windows: GoogleTest's own, with the process-wide
// hooks reset after each test.
#include <gtest/gtest.h>

#include "support/hook_reset.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tess_test::ResetHooksAfterEachTest();
  return RUN_ALL_TESTS();
}
