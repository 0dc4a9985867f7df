/*
 * Renders an entry through a chain in which each wrapper sets a field on the shared working copy
 * and calls the next formatter, until the text formatter writes the line. Errors travel back the
 * same way, and each wrapper adds its own text.
 */
#include "observability/formatters.hpp"

#include <map>
#include <string>

#include "core/span.hpp"
#include "observability/line_format.hpp"
#include "wire/authentication/authentication.hpp"

namespace dbpg::observability {

namespace {

// Keys the text formatter writes itself; caller fields of these names are moved aside.
constexpr std::string_view kTimeKey = "time";
constexpr std::string_view kMessageKey = "message";
constexpr std::string_view kLevelKey = "logLevel";

// For a repeated key the last value wins. A caller's "time" becomes "fields.time", replacing a
// field already stored under that name.
std::map<std::string, std::string> SortedFields(const Fields& fields) {
  std::map<std::string, std::string> data;  // std::string orders by unsigned bytes
  for (const auto& [k, v] : fields) data[k] = v;
  for (std::string_view key : {kTimeKey, kMessageKey, kLevelKey}) {
    auto it = data.find(std::string(key));
    if (it == data.end()) continue;
    // Inserting into a std::map leaves iterators valid, so `it` can still be erased afterwards.
    data["fields." + it->first] = std::move(it->second);
    data.erase(it);
  }
  return data;
}

core::Result<std::string> Next(const std::shared_ptr<const Formatter>& next, Entry& entry, const char* failure) {
  auto line = next->Format(entry);
  if (!line) return core::Fail(line.error().Wrap(failure));
  return line;
}

}  // namespace

core::Result<std::string> TextFormatter::Format(Entry& entry) const {
  std::string line;
  line.reserve(256);
  AppendKeyValue(line, kTimeKey, LocalTimeText(entry.time));
  AppendKeyValue(line, kLevelKey, LevelText(entry.level));
  // An empty message leaves out the key altogether.
  if (!entry.message.empty()) AppendKeyValue(line, kMessageKey, entry.message);
  for (const auto& [k, v] : SortedFields(entry.fields)) AppendKeyValue(line, k, v);
  line += '\n';
  return line;
}

core::Result<std::string> WithUserId::Format(Entry& entry) const {
  // Only our own code stores the identity: another type there is a bug, not input (it throws).
  if (const auto* info = wire::authentication::MustGetAuthenticatedInfo(entry.context)) {
    SetField(entry.fields, "userId", std::to_string(info->Id));
  }
  return Next(Formatter, entry, "tools formatters WithUserId Format Format failed");
}

core::Result<std::string> WithTraceId::Format(Entry& entry) const {
  // Replaces a traceId given by the caller, unlike Datetime below, where the caller's value is
  // kept.
  SetField(entry.fields, "traceId", core::TraceIdHex(entry.context));
  return Next(Formatter, entry, "tools formatters WithTraceId Format Format failed");
}

core::Result<std::string> WithDatetime::Format(Entry& entry) const {
  if (FindField(entry.fields, "Datetime") == nullptr) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
    // The clock reading is used only by the first formatting; later ones get the stamped value
    // back.
    SetField(entry.fields, "Datetime", std::to_string(entry.StampDatetime(now)));
  }
  return Next(Formatter, entry, "tools formatters WithDatetime Format Format failed");
}

// Built from the inside out, because each wrapper needs its successor at construction. The order
// does not affect field positions, since the text formatter sorts them.
std::shared_ptr<const Formatter> NewFormatterChain(Clock clock) {
  std::shared_ptr<const Formatter> text = std::make_shared<TextFormatter>();
  auto datetime = std::make_shared<WithDatetime>(std::move(text), std::move(clock));
  auto trace = std::make_shared<WithTraceId>(std::move(datetime));
  return std::make_shared<WithUserId>(std::move(trace));
}

// Built on first use and then shared by all entries that carry no formatter.
const std::shared_ptr<const Formatter>& DefaultFormatter() {
  static const std::shared_ptr<const Formatter> chain = NewFormatterChain(SystemClock());
  return chain;
}

}  // namespace dbpg::observability
