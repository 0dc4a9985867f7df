/*
 * Formats an entry on a working copy and keeps the finished line in a stamp shared by all copies
 * of that entry, so several outputs can reuse it.
 */
#include "observability/entry.hpp"

#include <algorithm>

#include "observability/formatters.hpp"

namespace dbpg::observability {

Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

const std::string* FindField(const Fields& fields, std::string_view key) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
  return it == fields.end() ? nullptr : &it->second;
}

void SetField(Fields& fields, std::string key, std::string value) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
  if (it != fields.end()) {
    it->second = std::move(value);
  } else {
    fields.emplace_back(std::move(key), std::move(value));
  }
}

std::int64_t Entry::StampDatetime(std::int64_t now_ms) const {
  std::int64_t expected = kUnset;
  // When the stamp is already set, the failed exchange loads the stored value into `expected`:
  // after a first call with 1000, a call with 1005 also returns 1000.
  if (stamp_->datetime.compare_exchange_strong(expected, now_ms)) return now_ms;
  return expected;
}

core::Result<std::string> FormatEntry(const Entry& entry) {
  // Formatters add fields to the copy, not to the caller's entry. The stamp pointer is shared, so
  // a Datetime fixed here holds for the original too.
  Entry copy = entry;
  const auto& formatter = entry.formatter ? entry.formatter : DefaultFormatter();
  return formatter->Format(copy);
}

core::Result<std::shared_ptr<const std::string>> EntryLine(const Entry& entry) {
  if (entry.stamp_->line) return entry.stamp_->line;
  auto line = FormatEntry(entry);
  // A failure is not cached; the next call formats again.
  if (!line) return core::Fail(line.error());
  entry.stamp_->line = std::make_shared<const std::string>(std::move(*line));
  return entry.stamp_->line;
}

}  // namespace dbpg::observability
