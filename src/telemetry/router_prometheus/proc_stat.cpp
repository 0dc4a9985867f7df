/*
 * Reads process figures from a proc(5) stat file and the system values needed to interpret them.
 * Times stay in clock ticks and rss in pages, as the kernel writes them, so ClockTicksPerSecond
 * and PageSizeBytes are needed to convert them. Start time counts from boot, which is why
 * BootTimeSeconds is here too.
 */
#include "telemetry/router_prometheus/proc_stat.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace dbpg::telemetry::router_prometheus {

namespace {

// Splits on runs of blanks and newlines. The results are views, valid only while the underlying
// text lives.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find_first_of(" \n");
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return out;
}

template <class T>
bool ParseNumber(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field must be a number: "12x" fails although from_chars reads 12 from it.
  return ec == std::errc() && end == s.data() + s.size();
}

// Field n of proc(5) (1-based), counted after the command in parentheses,
// which may itself hold blanks and parentheses.
template <class T>
bool Field(const std::vector<std::string_view>& fields, std::size_t n, T& out) {
  // The first field after the command is number 3, so field 14 sits at index 11. Numbers below 3
  // are refused before the subtraction can wrap.
  return n >= 3 && n - 3 < fields.size() && ParseNumber(fields[n - 3], out);
}

}  // namespace

core::Result<ProcStat> ParseProcStat(const std::string& text) {
  // The last parenthesis is the one that ends the command: in "7 (a) b) S 1" the name is "a) b",
  // and the fields start at S.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return core::Fail("malformed stat line: no command field");
  const auto fields = Fields(std::string_view(text).substr(close + 1));
  ProcStat s;
  // These fields are required; one missing or malformed value rejects the whole line.
  const bool ok = Field(fields, 14, s.utime) && Field(fields, 15, s.stime) && Field(fields, 20, s.num_threads) &&
                  Field(fields, 22, s.starttime) && Field(fields, 23, s.vsize) && Field(fields, 24, s.rss);
  if (!ok) return core::Fail("malformed stat line: missing or non-numeric fields");
  Field(fields, 42, s.delayacct_blkio_ticks);  // absent on old kernels: stays 0
  return s;
}

core::Result<ProcStat> ReadProcStat(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return core::Fail(fmt::format("open {}: cannot read", path));
  return core::Wrap(ParseProcStat(line), path);
}

long ClockTicksPerSecond() {
  // Queried once, on first use; static initialisation is thread-safe. A failed sysconf falls back
  // to 100.
  static const long ticks = [] {
    const long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100;
  }();
  return ticks;
}

long PageSizeBytes() {
  static const long size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which would turn any size computed from it negative.
    return s > 0 ? s : 4096;
  }();
  return size;
}

core::Result<std::uint64_t> BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      std::uint64_t v = 0;
      if (in >> v) return v;
      break;
    }
    // Skips the rest of the line, so only the first word of each line is compared with the key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return core::Fail("/proc/stat: no btime");
}

}  // namespace dbpg::telemetry::router_prometheus
