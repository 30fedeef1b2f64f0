/*
 * Uses a build of the recording plug-in whose init refuses. DbgLog then reports not ready and
 * returns -1, and neither DbgLog nor UIPrinter passes any line to the plug-in.
 */
#include <gtest/gtest.h>

#include "netenginer/dbg_log.h"
#include "netenginer/printer_plugin/recording.h"

namespace {

TEST(DbgLogRefusedTest, APluginWhoseInitRefusesGetsNoLines) {
  ASSERT_NE(printer_test::Plugin(), nullptr);
  EXPECT_FALSE(DbgLog_Ready());
  EXPECT_EQ(DbgLog(1, "line"), -1);
  UIPrinter::instance()->print("line");
  EXPECT_TRUE(printer_test::Calls().empty());
}

}  // namespace
