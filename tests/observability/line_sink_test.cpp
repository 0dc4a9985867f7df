/*
 * Exercises a LineSink with write functions that block or fail, so that its queue limit, drop
 * counts and error reports can be seen from outside. Lines go in through Offer, and Flush with a
 * deadline waits for the sink to catch up before results are compared. The drop counts are looked
 * up by output name, so each test gives its sink a name of its own.
 */
#include "observability/line_sink.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "observability/dropped_lines.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::observability {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Keeps the formatted text of every entry it is fired with. The mutex lets a test read the lines
// while another thread may be logging.
class CaptureHook final : public Hook {
 public:
  core::Result<void> Fire(const Entry& entry) override {
    std::lock_guard lock(mu_);
    lines_.push_back(*FormatEntry(entry));
    return {};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// An output and reason without an entry count as 0, so a test can ask before anything was dropped.
std::uint64_t Dropped(std::string_view output, std::string_view reason) {
  for (const auto& d : DroppedLineCounts()) {
    if (d.output == output && d.reason == reason) return d.count;
  }
  return 0;
}

LinePtr Text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// An output whose writes never return (a pipe nobody reads) neither blocks
// the callers nor grows without bound: the rest is dropped, counted, and
// announced once on the other outputs; once it catches up it writes again.
TEST(LineSink, AStuckOutputDropsCountsAndAnnouncesOnceWithoutBlocking) {
  auto capture = std::make_shared<CaptureHook>();
  // The sink announces its drops through the logger, so the capturing hook has to be installed
  // before the first Offer.
  InitLogger("database-postgres", 0, 4, {capture});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> written;
  std::mutex mu;
  {
    // The future, the mutex and the vector are declared outside this block because the write
    // function refers to them and they must outlive the sink.
    LineSink sink(
        "stuck_test",
        [&](std::string_view line) {
          // Holds the first write until release is set; after that wait returns at once and later
          // lines pass straight through.
          released.wait();
          std::lock_guard lock(mu);
          written.emplace_back(line);
          return core::Result<void>{};
        },
        SinkLimits{.max_lines = 3, .max_bytes = 1 << 20});
    const auto start = std::chrono::steady_clock::now();
    int accepted = 0;
    for (int i = 0; i < 100; ++i) accepted += sink.Offer(Text("line " + std::to_string(i) + "\n")) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_LE(accepted, 4);  // the one being written and three queued
    // The expected count is derived from accepted because the split depends on timing: 4 accepted
    // lines leave 96 dropped, but if the first line is still queued when the loop ends, 3 leave
    // 97.
    EXPECT_EQ(Dropped("stuck_test", kReasonQueueFull), static_cast<std::uint64_t>(100 - accepted));
    const auto announced = capture->Lines();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_THAT(announced[0], HasSubstr("logLevel=warning message=\"log output stuck_test is dropping lines "
                                        "(queue_full); see log_lines_dropped_total\""));

    release.set_value();
    EXPECT_TRUE(sink.Flush(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(sink.Offer(Text("after\n")));
    EXPECT_TRUE(sink.Flush(std::chrono::steady_clock::now() + 5s));
  }
  std::lock_guard lock(mu);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), "line 0\n");
  EXPECT_EQ(written.back(), "after\n");
  InitLogger("", 0, 4, {});  // back to the state before initialisation
}

TEST(LineSink, AFailedWriteIsReportedAndCountedAndTheNextLineWritten) {
  int calls = 0;
  ::testing::internal::CaptureStderr();
  {
    LineSink sink("failing_test", [&](std::string_view) -> core::Result<void> {
      if (++calls == 1) return core::Fail("write: No space left on device");
      return {};
    });
    sink.Offer(Text("a\n"));
    sink.Offer(Text("b\n"));
    // A failed write does not make Flush fail: it returns true although "a" was refused.
    EXPECT_TRUE(sink.Flush(std::chrono::steady_clock::now() + 5s));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to fire hook: write: No space left on device\n");
  // Two calls for two lines: the failed one is not tried again.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Dropped("failing_test", kReasonWriteError), 1u);
}

}  // namespace
}  // namespace dbpg::observability
