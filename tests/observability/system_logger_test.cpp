#include "observability/system_logger.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/module_version.hpp"
#include "core/span.hpp"
#include "log_test_support.hpp"
#include "observability/output_hooks.hpp"
#include "wire/authentication/authentication.hpp"

namespace dbpg::observability {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr std::string_view kZeros = "00000000000000000000000000000000";

core::Context WithTestSpan() {
  core::SpanContext span;
  for (std::uint8_t i = 0; i < 16; ++i) span.trace_id[i] = static_cast<std::uint8_t>(0x10 + i);
  span.span_id[0] = 1;
  return core::WithSpan(core::Context{}, span);
}

core::Context WithUser(std::uint64_t id) {
  return core::Context{}.WithValue(wire::types::kAuthenticationInfoKey, wire::types::AuthenticationInfo{.Id = id});
}

// Base of every expected line: fixed clock, UTC+2, version 1.4.2, instance 0.
std::string Line(std::string_view head, std::string_view tail = {}, std::string_view trace = kZeros) {
  return fmt::format(
      "time=\"2025-01-31 14:00:00\" {} Datetime=1738324800123 instanceID=0 serviceName=database-postgres "
      "serviceVersion=1.4.2 traceId={}{}\n",
      head, trace, tail);
}

class SystemLoggerTest : public ::testing::Test {
 protected:
  SystemLogger MakeLogger(std::uint32_t level, Hooks hooks) {
    return NewSystemLogger(core_, "database-postgres", 0, "1.4.2", level, std::move(hooks));
  }
  SystemLogger MakeLogger(std::uint32_t level) { return MakeLogger(level, {NewFileHook(Writer()), NewStdoutHook()}); }
  std::shared_ptr<RotatingFileWriter> Writer(std::uint64_t max_size = kDefaultMaxLogSize) {
    return std::make_shared<RotatingFileWriter>(
        RotatingFileOptions{.path = log_path_, .max_size = max_size, .clock = logtest::FixedClock()});
  }
  // Standard output and standard error of `fn`.
  template <class F>
  std::pair<std::string, std::string> Capture(F fn) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    fn();
    FlushLogOutputs(std::chrono::seconds(5));
    std::string out = ::testing::internal::GetCapturedStdout();
    return {out, ::testing::internal::GetCapturedStderr()};
  }

  logtest::ScopedTz tz_{"EET-2"};
  logtest::TempDir dir_;
  std::string log_path_ = dir_ / "logs/app.log";  // the directory does not exist yet
  std::shared_ptr<LoggerCore> core_ = std::make_shared<LoggerCore>(logtest::FixedClock());
};

struct LineCase {
  std::string name;
  std::string message;
  Fields fields;
  core::Context ctx;
  std::string expected;
};

TEST_F(SystemLoggerTest, FileAndStdoutGetTheSameExactLine) {
  const LineCase cases[] = {
      {"bare message", "ok", {}, {}, Line("logLevel=info message=ok")},
      {"blank and bar quoted",
       "incoming request | StatusCode=200",
       {},
       {},
       Line(R"(logLevel=info message="incoming request | StatusCode=200")")},
      {"colon quoted", "a:b", {}, {}, Line(R"(logLevel=info message="a:b")")},
      {"newline escaped", "one\ntwo", {}, {}, Line(R"(logLevel=info message="one\ntwo")")},
      {"empty message left out", "", {}, {}, Line("logLevel=info")},
      {"caller fields sorted, clashes renamed",
       "ok",
       {{"zeta", "1"}, {"message", "m"}, {"Alpha", "x y"}, {"time", "t"}, {"logLevel", ""}},
       {},
       "time=\"2025-01-31 14:00:00\" logLevel=info message=ok Alpha=\"x y\" Datetime=1738324800123 "
       "fields.logLevel= fields.message=m fields.time=t instanceID=0 serviceName=database-postgres "
       "serviceVersion=1.4.2 traceId=00000000000000000000000000000000 zeta=1\n"},
      {"caller Datetime kept",
       "ok",
       {{"Datetime", "42"}},
       {},
       "time=\"2025-01-31 14:00:00\" logLevel=info message=ok Datetime=42 instanceID=0 "
       "serviceName=database-postgres serviceVersion=1.4.2 traceId=00000000000000000000000000000000\n"},
      {"trace id of the span",
       "ok",
       {},
       WithTestSpan(),
       Line("logLevel=info message=ok", "", "101112131415161718191a1b1c1d1e1f")},
      {"user id from the context", "ok", {}, WithUser(77), Line("logLevel=info message=ok", " userId=77")},
  };
  auto logger = MakeLogger(4);
  std::string all;
  for (const auto& c : cases) {
    auto [out, err] = Capture([&] { logger.Log(&c.ctx, Level::Info, c.message, c.fields); });
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(err, "") << c.name;
    all += c.expected;
  }
  EXPECT_EQ(logtest::ReadFile(log_path_), all);
}

TEST_F(SystemLoggerTest, MethodsFormatTheirArgumentsAtTheirLevel) {
  auto logger = MakeLogger(6, {NewStdoutHook()});
  const core::Context ctx;
  auto [out, err] = Capture([&] {
    logger.InfofWithCtx(ctx, "n={} s={}", 5, "x");
    logger.InfolnWithCtx(ctx, "a", 1, "b");
    logger.WarningfWithCtx(ctx, "w");
    logger.ErrorlnWithCtx(ctx, "e");
    logger.DebugfWithCtx(ctx, "d");
    logger.Tracef("t");
    logger.WithField("component", "pool").Infof("f");
  });
  EXPECT_EQ(out, Line(R"(logLevel=info message="n=5 s=x")") + Line(R"(logLevel=info message="a 1 b")") +
                     Line("logLevel=warning message=w") + Line("logLevel=error message=e") +
                     Line("logLevel=debug message=d") + Line("logLevel=trace message=t") +
                     "time=\"2025-01-31 14:00:00\" logLevel=info message=f Datetime=1738324800123 component=pool "
                     "instanceID=0 serviceName=database-postgres serviceVersion=1.4.2 traceId=" +
                     std::string(kZeros) + "\n");
}

TEST_F(SystemLoggerTest, LevelFiltersEveryOutput) {
  {
    auto logger = MakeLogger(3);
    auto [out, err] = Capture([&] {
      logger.Infof("dropped");
      logger.Warningf("kept");
    });
    EXPECT_EQ(out, Line("logLevel=warning message=kept"));
    EXPECT_FALSE(logger.Enabled(Level::Info));
  }
  auto logger = MakeLogger(6);
  auto [out, err] = Capture([&] { logger.Tracef("deep"); });
  EXPECT_EQ(out, Line("logLevel=trace message=deep"));
  EXPECT_EQ(logtest::ReadFile(log_path_), Line("logLevel=warning message=kept") + Line("logLevel=trace message=deep"));
}

TEST_F(SystemLoggerTest, DatetimeIsFixedOncePerEntry) {
  // Every reading of this clock is one millisecond later than the last.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  core_ =
      std::make_shared<LoggerCore>([ticks] { return logtest::FixedTime() + std::chrono::milliseconds((*ticks)++); });
  auto logger = MakeLogger(4);
  auto [out, err] = Capture([&] { logger.Infof("ok"); });
  EXPECT_THAT(out, HasSubstr(" Datetime=1738324800124 "));
  EXPECT_EQ(logtest::ReadFile(log_path_), out);
}

// A failing output costs the others nothing: each is written on its own.
TEST_F(SystemLoggerTest, FailingFileHookReportsOnStderrAndStdoutStillGetsTheLine) {
  std::ofstream(dir_ / "blocker") << "a file where a directory should be";
  log_path_ = dir_ / "blocker/app.log";
  auto logger = MakeLogger(4);
  auto [out, err] = Capture([&] { logger.Infof("kept"); });
  EXPECT_EQ(out, Line("logLevel=info message=kept"));
  EXPECT_THAT(err, MatchesRegex("Failed to fire hook: [^\n]+\n"));

  // Once the obstacle is gone the same logger writes again.
  std::filesystem::remove(dir_ / "blocker");
  std::tie(out, err) = Capture([&] { logger.Infof("ok"); });
  EXPECT_EQ(out, Line("logLevel=info message=ok"));
  EXPECT_EQ(logtest::ReadFile(log_path_), out);

  log_path_ = dir_ / "small.log";
  auto small = MakeLogger(4, {NewFileHook(Writer(100)), NewStdoutHook()});
  std::tie(out, err) = Capture([&] { small.Infof("too long for the file"); });
  EXPECT_EQ(out, Line(R"(logLevel=info message="too long for the file")"));
  EXPECT_THAT(err, StartsWith("Failed to fire hook: write length "));
  EXPECT_THAT(err, HasSubstr("exceeds maximum file size 100\n"));
}

TEST_F(SystemLoggerTest, AuthenticationValueOfAnotherTypeIsAProgrammingError) {
  auto logger = MakeLogger(4, {NewStdoutHook()});
  const auto ctx = core::Context{}.WithValue(wire::types::kAuthenticationInfoKey, std::string("42"));
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(logger.InfofWithCtx(ctx, "x"), std::logic_error);
  FlushLogOutputs(std::chrono::seconds(5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SystemLoggerTest, ConcurrentEntriesNeverShareALine) {
  auto writer = std::make_shared<RotatingFileWriter>(RotatingFileOptions{.path = log_path_,
                                                                         .max_size = 8 * 1024,
                                                                         .retention = {.max_backups = 0, .max_age = {}},
                                                                         .clock = logtest::FixedClock()});
  auto logger = MakeLogger(4, {NewFileHook(writer)});
  constexpr int kThreads = 4, kLines = 100;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) logger.Infof("t{}-{}", t, i);
      });
    }
  }
  FlushLogOutputs(std::chrono::seconds(5));
  writer->WaitForMaintenance();
  std::string all;
  for (const auto& name : logtest::ListDir(dir_.path() / "logs")) {
    const std::string path = (dir_.path() / "logs" / name).string();
    all += name == "app.log" ? logtest::ReadFile(path) : logtest::ReadGzip(path).value_or("<not gzip>");
  }
  std::istringstream lines(all);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_THAT(line, MatchesRegex("time=\"[^\"]+\" logLevel=info message=t[0-9]-[0-9]+ Datetime=[0-9]+ .*traceId=0+"));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// The process-wide value is shared by the whole binary: one test walks its lifecycle.
TEST(ProcessLogger, DiscardsUntilInitialisedThenFollowsReinitialisation) {
  logtest::TempDir dir;
  const std::string path = dir / "app.log";
  const SystemLogger early = Logger();
  ::testing::internal::CaptureStdout();
  Logger().Errorf("before init");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  DefaultSystemLoggerInit(path, "database-postgres", 4);
  Logger().InfolnWithCtx(core::Context{}, "hello");
  FlushLogOutputs(std::chrono::seconds(5));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, MatchesRegex("time=\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\" logLevel=info "
                                "message=hello Datetime=[0-9]{13} instanceID=0 serviceName=database-postgres "
                                "serviceVersion=1\\.0\\.0 traceId=0{32}\n"));
  EXPECT_EQ(logtest::ReadFile(path), out);

  const SystemLogger& before = Logger();
  ::testing::internal::CaptureStdout();
  config::SetModuleVersion("2.3.4");
  InitLogger("database-postgres", 42, 4, {NewFileHook(path), NewStdoutHook()});
  config::SetModuleVersion("");
  Logger().Infof("after");
  early.Infof("old copy");
  FlushLogOutputs(std::chrono::seconds(5));
  std::string out2 = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out2, HasSubstr("message=after Datetime="));
  EXPECT_THAT(out2, HasSubstr(" instanceID=42 serviceName=database-postgres serviceVersion=2.3.4 "));
  EXPECT_THAT(out2, MatchesRegex(".*\n[^\n]*message=\"old copy\" Datetime=[0-9]+ traceId=0+\n"));
  EXPECT_EQ(before.instance_id, 0u);  // references handed out earlier stay valid
  EXPECT_EQ(logtest::ReadFile(path), out + out2);

  InitLogger("database-postgres", 0, 4, {});  // quiet for whatever runs next
}

TEST(ProcessLoggerDeathTest, FatalLogsThenExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  class StderrHook final : public Hook {
    core::Result<void> Fire(const Entry& entry) override { return WriteAll(STDERR_FILENO, *FormatEntry(entry)); }
  };
  auto core = std::make_shared<LoggerCore>(logtest::FixedClock());
  auto logger = NewSystemLogger(core, "database-postgres", 0, "", 4, {std::make_shared<StderrHook>()});
  EXPECT_EXIT(logger.Fatalf("cmd - Run Wait failed: {}", "boom"), ::testing::ExitedWithCode(1),
              "logLevel=fatal message=\"cmd - Run Wait failed: boom\" .*serviceVersion=1\\.0\\.0");
}

}  // namespace
}  // namespace dbpg::observability

namespace dbpg::observability {
namespace {

using ::testing::HasSubstr;

// A fatal line from a worker thread while other threads keep logging: the
// line is written, the process ends with status 1 and nothing is torn down
// under the threads still running (an exit() here ran static destructors
// beneath them).
TEST(ProcessLoggerDeathTest, FatalOnAWorkerThreadFlushesAndExitsWhileOthersLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start and inherits the
  // environment: the parent names a file of this run's own there.
  const char* named = std::getenv("DBPG_FATAL_TEST_LOG");
  if (named == nullptr) {
    char dir[] = "/tmp/dbpg-observability-fatal-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("DBPG_FATAL_TEST_LOG", (std::string(dir) + "/fatal.log").c_str(), 1);
    named = std::getenv("DBPG_FATAL_TEST_LOG");
  }
  const std::string path = named;
  auto fatal_among_loggers = [&] {
    InitLogger("database-postgres", 0, 4, {NewFileHook(path)});
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t) {
      busy.emplace_back([t] {
        for (int i = 0;; ++i) Logger().Infof("busy {} {}", t, i);
      });
    }
    std::thread([] { Logger().Fatalf("cmd - Run Wait failed: {}", "termination timed out after 30s"); }).join();
  };
  EXPECT_EXIT(fatal_among_loggers(), ::testing::ExitedWithCode(1), "");
  const std::string file = logtest::ReadFile(path);
  EXPECT_THAT(file, HasSubstr("logLevel=fatal message=\"cmd - Run Wait failed: termination timed out after 30s\""));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  ::unsetenv("DBPG_FATAL_TEST_LOG");
}

}  // namespace
}  // namespace dbpg::observability
