/*
 * Pins the default logger's stderr output by capturing the stream around three calls.
 */
#include "observability/default_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dbpg::observability {
namespace {

TEST(DefaultLogger, OneLinePerMessageOnStderrAtInfo) {
  ::testing::internal::CaptureStderr();
  DefaultLogInfo("config file: /etc/x.json");
  DefaultLog(Level::Debug, "not shown");
  DefaultLogError("bad\nvalue");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // MatchesRegex has to match the whole output, so a line for the debug message would fail it too.
  EXPECT_THAT(err, ::testing::MatchesRegex("time=\"[^\"]+\" level=info msg=\"config file: /etc/x.json\"\n"
                                           "time=\"[^\"]+\" level=error msg=\"bad\\\\nvalue\"\n"));
}

}  // namespace
}  // namespace dbpg::observability
