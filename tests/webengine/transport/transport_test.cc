/*
 * Checks the transport factory: the net mode chosen by SetNetMode picks which client MakeTransport
 * builds. A registered mode runs its setup each time it is selected, and the mode's request delay
 * is a sleep that a pending thread interrupt breaks.
 */
#include "webengine/transport/transport.h"

#include <gtest/gtest.h>

#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/thread.h"
#include "webengine/transport/ftper_client.h"
#include "webengine/transport/w3c_client.h"

namespace {

class TransportTest : public ::testing::Test {};

TEST_F(TransportTest, EachModeMakesItsClient) {
  SetNetMode(NETMODE_LOCAL, 0);
  EXPECT_EQ(GetNetMode(), 2u);
  EXPECT_NE(dynamic_cast<ftperclient*>(MakeTransport().get()), nullptr);
  SetNetMode(NETMODE_WEB, 0);
  EXPECT_NE(dynamic_cast<w3cclient*>(MakeTransport().get()), nullptr);
  SetNetMode(77, 0);
  // An unknown mode builds nothing.
  EXPECT_EQ(MakeTransport(), nullptr);
}

TEST_F(TransportTest, ARegisteredModeIsSetUpEachTimeItIsSelected) {
  int setups = 0;
  RegisterTransport(NETMODE_EMULATOR, [] { return std::make_unique<ftperclient>(); },
                    [&] { ++setups; });
  SetNetMode(NETMODE_EMULATOR, 0);
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_NE(MakeTransport(), nullptr);
  SetNetMode(NETMODE_LOCAL, 0);
  EXPECT_EQ(setups, 2);
  // Registering with an empty factory removes the mode, so selecting it then runs no setup.
  RegisterTransport(NETMODE_EMULATOR, {});
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_EQ(MakeTransport(), nullptr);
  EXPECT_EQ(setups, 2);
}

TEST_F(TransportTest, TheRequestDelayIsAnInterruptibleSleep) {
  SetNetMode(NETMODE_LOCAL, 0);
  zt::CurrentThread()->interrupt();
  EXPECT_NO_THROW(NetModeDelay());  // no delay: the thread layer is not touched
  SetNetMode(NETMODE_LOCAL, 60000);
  // The interrupt raised above is still pending, so a non-zero delay throws.
  EXPECT_THROW(NetModeDelay(), zt::Interrupted);
}

}  // namespace
