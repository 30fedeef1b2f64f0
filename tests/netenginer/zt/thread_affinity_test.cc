/*
 * Tests the checks that tie code to one thread: ZT_CHECK_ON_THREAD binds an unbound ThreadAffinity
 * to its first caller and aborts, naming the calling function, when another thread runs it, while
 * ZT_CHECK_OFF_THREAD aborts only on the bound thread. Checks from a second thread go through
 * FromAnotherThread, which joins before returning.
 */
#include "netenginer/zt/thread_affinity.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void OnlyOnOwner(zt::ThreadAffinity& affinity) { ZT_CHECK_ON_THREAD(affinity); }
void NeverOnOwner(zt::ThreadAffinity& affinity) { ZT_CHECK_OFF_THREAD(affinity); }

void FromAnotherThread(void (*call)(zt::ThreadAffinity&), zt::ThreadAffinity& affinity) {
  std::thread other([&] { call(affinity); });
  other.join();
}

TEST(ThreadAffinity, TheFirstCheckBindsAndAnotherThreadIsStopped) {
  // The threadsafe death-test style is used because the statement under test starts a thread of
  // its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zt::ThreadAffinity affinity;
  OnlyOnOwner(affinity);
  OnlyOnOwner(affinity);
  EXPECT_TRUE(affinity.IsBoundThread());
  EXPECT_DEATH(FromAnotherThread(OnlyOnOwner, affinity),
               "contract broken: OnlyOnOwner called off its thread");
}

TEST(ThreadAffinity, AnUnboundAffinityBindsTheNextCaller) {
  zt::ThreadAffinity affinity;
  affinity.Bind();
  affinity.Unbind();
  EXPECT_FALSE(affinity.IsBoundThread());
  FromAnotherThread(OnlyOnOwner, affinity);
  EXPECT_FALSE(affinity.IsBoundThread());
  EXPECT_FALSE(affinity.OnBoundThread());
}

TEST(ThreadAffinity, AWaitForTheOwnerIsRefusedOnTheOwnerOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zt::ThreadAffinity affinity;
  NeverOnOwner(affinity);  // nothing bound: any thread may wait
  affinity.Bind();
  FromAnotherThread(NeverOnOwner, affinity);
  EXPECT_DEATH(NeverOnOwner(affinity),
               "contract broken: NeverOnOwner called on its own thread");
}

}  // namespace
