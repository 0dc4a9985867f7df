/*
 * Drives the rotating writer against real files in a scratch directory and compares directory
 * listings and contents. The fixed clock stamps rotations with a known time, and lines of 100
 * bytes make it possible to work out from the size limit where a rotation falls. Tests that look
 * at rotated files first wait for maintenance, since compression and deletion change the listing.
 * The last test checks the naming functions alone, without touching a file.
 */
#include "observability/rotating_file_writer.hpp"

#include <fstream>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_test_support.hpp"

namespace dbpg::observability {
namespace {

using ::testing::ElementsAre;

// Covers from up to but not including to. The size holds for numbers up to 9999; a fifth digit
// would shift every rotation point the tests rely on.
std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += fmt::format("line {:04} {}\n", i, std::string(89, 'x'));  // 100 bytes
  return out;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before a writer opens it.
  std::ofstream(path, std::ios::binary) << content;
}

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  RotatingFileWriter Make(std::uint64_t max_size, RetentionPolicy retention = {}) {
    return RotatingFileWriter(RotatingFileOptions{
        .path = path_, .max_size = max_size, .retention = retention, .clock = logtest::FixedClock()});
  }
  void WriteLines(RotatingFileWriter& w, int from, int to) {
    // One Write per line, so a rotation can fall between any two lines.
    for (int i = from; i < to; ++i) ASSERT_TRUE(w.Write(Lines(i, i + 1)));
  }

  logtest::ScopedTz tz_{"EET-2"};  // rotated names use UTC whatever the zone
  logtest::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string path_ = dir_ / "app.log";
};

TEST_F(RotatingFileWriterTest, RotationGzipsTheFullFileUnderItsUtcName) {
  auto w = Make(4096);
  WriteLines(w, 0, 50);  // the 41st line would pass 4096 bytes
  w.WaitForMaintenance();
  EXPECT_THAT(logtest::ListDir(dir_.path()), ElementsAre("app-2025-01-31T12-00-00.123.log.gz", "app.log"));
  EXPECT_EQ(logtest::ReadGzip(dir_ / "app-2025-01-31T12-00-00.123.log.gz"), Lines(0, 40));
  EXPECT_EQ(logtest::ReadFile(path_), Lines(40, 50));
}

TEST_F(RotatingFileWriterTest, RotationsWithinOneMillisecondKeepEveryFile) {
  // Ten lines fill 1000 bytes exactly and the eleventh rotates, so 30 lines give two rotations.
  // The clock stands still, so the second name would repeat the first; it moves on to .124 instead
  // of overwriting.
  auto w = Make(1000, {.max_backups = 0, .max_age = {}, .compress = false});
  WriteLines(w, 0, 30);
  w.WaitForMaintenance();
  EXPECT_THAT(logtest::ListDir(dir_.path()),
              ElementsAre("app-2025-01-31T12-00-00.123.log", "app-2025-01-31T12-00-00.124.log", "app.log"));
  EXPECT_EQ(logtest::ReadFile(dir_ / "app-2025-01-31T12-00-00.124.log"), Lines(10, 20));
}

TEST_F(RotatingFileWriterTest, DataLargerThanTheLimitIsRefused) {
  auto w = Make(100);
  auto r = w.Write(std::string(101, 'a'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "write length 101 exceeds maximum file size 100");
  // Exactly the limit is still accepted, and the file then holds nothing of the refused data.
  EXPECT_TRUE(w.Write(std::string(100, 'b')));
  EXPECT_EQ(logtest::ReadFile(path_), std::string(100, 'b'));
}

TEST_F(RotatingFileWriterTest, ExistingFileIsAppendedOrRotatedByItsSize) {
  WriteFile(path_, Lines(0, 30));
  {
    auto w = Make(4096);
    // 3000 bytes on disk and 100 new ones stay below 4096, so the line is appended.
    WriteLines(w, 30, 31);
    EXPECT_EQ(logtest::ReadFile(path_), Lines(0, 31));
  }
  auto w = Make(3150);  // 3100 bytes on disk: the next line must rotate first
  WriteLines(w, 31, 32);
  w.WaitForMaintenance();
  EXPECT_EQ(logtest::ReadGzip(dir_ / "app-2025-01-31T12-00-00.123.log.gz"), Lines(0, 31));
  EXPECT_EQ(logtest::ReadFile(path_), Lines(31, 32));
}

TEST_F(RotatingFileWriterTest, KeepsTheNewestThreeRotatedFiles) {
  for (const char* name :
       {"app-2025-01-31T11-00-00.000.log.gz", "app-2025-01-31T10-00-00.000.log", "app-2025-01-30T10-00-00.000.log.gz",
        "app-2025-01-29T10-00-00.000.log", "other-2025-01-31T11-30-00.000.log", "app-notatime.log"}) {
    WriteFile(dir_ / name, "old\n");
  }
  auto w = Make(150);
  WriteLines(w, 0, 2);
  w.WaitForMaintenance();
  EXPECT_THAT(logtest::ListDir(dir_.path()),
              ElementsAre("app-2025-01-31T10-00-00.000.log.gz", "app-2025-01-31T11-00-00.000.log.gz",
                          "app-2025-01-31T12-00-00.123.log.gz", "app-notatime.log", "app.log",
                          "other-2025-01-31T11-30-00.000.log"));
  // A kept file that was still uncompressed is gzipped as well, with its content intact.
  EXPECT_EQ(logtest::ReadGzip(dir_ / "app-2025-01-31T10-00-00.000.log.gz"), "old\n");
}

TEST_F(RotatingFileWriterTest, DeletesRotatedFilesOlderThanTwentyEightDays) {
  WriteFile(dir_ / "app-2025-01-03T12-00-00.124.log.gz", "27 days and a bit\n");
  WriteFile(dir_ / "app-2025-01-03T12-00-00.122.log.gz", "just over 28 days\n");
  WriteFile(dir_ / "app-2024-06-01T00-00-00.000.log", "months\n");
  // The raised backup limit leaves age as the only reason to delete. The cutoff is 2025-01-03
  // 12:00:00.123, 28 days before the fixed time, so .124 stays and .122 goes.
  auto w = Make(150, {.max_backups = 10});
  WriteLines(w, 0, 2);
  w.WaitForMaintenance();
  EXPECT_THAT(logtest::ListDir(dir_.path()),
              ElementsAre("app-2025-01-03T12-00-00.124.log.gz", "app-2025-01-31T12-00-00.123.log.gz", "app.log"));
}

TEST(RotatedFiles, NamesCarryTheRotationTimeBeforeTheExtension) {
  const TimePoint t = logtest::FixedTime();
  EXPECT_EQ(BackupName("/var/log/app.log", t), "/var/log/app-2025-01-31T12-00-00.123.log");
  // Only the last dot starts the extension; without one the time goes at the end.
  EXPECT_EQ(BackupName("/var/log/my.app.txt", t), "/var/log/my.app-2025-01-31T12-00-00.123.txt");
  EXPECT_EQ(BackupName("/var/log/app", t), "/var/log/app-2025-01-31T12-00-00.123");

  EXPECT_EQ(BackupTime("/d/app.log", "app-2025-01-31T12-00-00.123.log"), t);
  EXPECT_EQ(BackupTime("/d/app.log", "app-2025-01-31T12-00-00.123.log.gz"), t);
  // In turn: no time, another extension, a day that does not exist, a blank in place of the T,
  // another prefix, and an empty time.
  for (const char* other : {"app.log", "app-2025-01-31T12-00-00.123.txt", "app-2025-02-30T12-00-00.000.log",
                            "app-2025-01-31 12-00-00.123.log", "apx-2025-01-31T12-00-00.123.log", "app-.log"}) {
    EXPECT_EQ(BackupTime("/d/app.log", other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace dbpg::observability
