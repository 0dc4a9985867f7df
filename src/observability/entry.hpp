#pragma once
// One log entry as hooks receive it, and the formatter that turns it into a line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "observability/level.hpp"

namespace dbpg::observability {

// Extra fields of one entry, in the order added; a later key replaces an earlier one.
using Fields = std::vector<std::pair<std::string, std::string>>;

using TimePoint = std::chrono::system_clock::time_point;
// Injectable source of the current time (tests fix it).
using Clock = std::function<TimePoint()>;
Clock SystemClock();

// The value under `key`, or nullptr.
const std::string* FindField(const Fields& fields, std::string_view key);
// Replaces the value under `key` or appends the pair.
void SetField(Fields& fields, std::string key, std::string value);

class Formatter;

struct Entry {
  Level level = Level::Info;
  std::string message;
  Fields fields;                               // base fields of the logger, then the caller's
  core::Context context;                       // Background when logged without one
  TimePoint time;                              // when the entry was made
  std::shared_ptr<const Formatter> formatter;  // of the logger that made it

  // The "Datetime" of this entry in ms since the epoch: the first formatting
  // fixes it, so every output of one entry shows the same value.
  std::int64_t StampDatetime(std::int64_t now_ms) const;

 private:
  friend core::Result<std::shared_ptr<const std::string>> EntryLine(const Entry& entry);
  static constexpr std::int64_t kUnset = INT64_MIN;
  struct Stamp {
    std::atomic<std::int64_t> datetime{kUnset};
    std::shared_ptr<const std::string> line;  // set by the first EntryLine, on the logging thread
  };
  std::shared_ptr<Stamp> stamp_ = std::make_shared<Stamp>();
};

// Adds fields to an entry while formatting it, or renders it (the last in a chain).
class Formatter {
 public:
  virtual ~Formatter() = default;
  // `entry` is the caller's working copy; the result is one complete line.
  [[nodiscard]] virtual core::Result<std::string> Format(Entry& entry) const = 0;
};

// The complete line of `entry`, as every output writes it.
core::Result<std::string> FormatEntry(const Entry& entry);
// The same line, formatted once per entry and shared by the outputs. Hooks of
// one entry run one after another on the logging thread.
core::Result<std::shared_ptr<const std::string>> EntryLine(const Entry& entry);

}  // namespace dbpg::observability
