/*
 * Names rotated log files after their rotation time and reads that time back from the name, so
 * retention needs neither an index nor file modification times. BackupName and BackupTime mirror
 * each other at millisecond precision and must change together. MillRotatedFiles takes one
 * directory listing through three steps: it removes the surplus by count, then the files that are
 * too old, and compresses what remains. Errors are collected on the way, so one bad file does not
 * stop the others.
 */
#include "observability/rotated_files.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "observability/gzip_file.hpp"

namespace fs = std::filesystem;

namespace dbpg::observability {

namespace {

constexpr std::string_view kGz = ".gz";
// A 'd' stands for any digit; every other character must match exactly.
constexpr std::string_view kStampShape = "dddd-dd-ddTdd-dd-dd.ddd";

struct NameParts {
  fs::path dir;
  std::string prefix;  // file name without extension, then "-"
  std::string ext;     // from the last dot of the file name, may be empty
};

NameParts Split(const std::string& log_path) {
  const fs::path p(log_path);
  const std::string name = p.filename().string();
  // "app.log" splits into "app-" and ".log"; a name without a dot gets an empty extension. Only
  // the file name is searched, so dots in directories do not matter.
  const auto dot = name.rfind('.');
  const std::size_t cut = dot == std::string::npos ? name.size() : dot;
  return {p.parent_path(), name.substr(0, cut) + "-", name.substr(cut)};
}

std::optional<TimePoint> ParseStamp(std::string_view s) {
  // The exact length keeps the index into kStampShape and the fixed offsets below in range.
  if (s.size() != kStampShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
    if (kStampShape[i] == 'd' ? !digit : s[i] != kStampShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                           day{static_cast<unsigned>(num(8, 2))}};
  const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  // The shape check lets through digits that are no real time, such as 2025-02-30 or hour 24; they
  // are refused here.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} + milliseconds{num(20, 3)};
}

struct Backup {
  fs::path path;
  TimePoint time;
  bool compressed = false;
};

// Rotated files of log_path, newest first.
std::vector<Backup> ListBackups(const std::string& log_path) {
  std::vector<Backup> out;
  std::error_code ec;
  const fs::path dir = fs::path(log_path).parent_path();
  // The error_code overloads do not throw. An error ends the listing quietly, and the backups
  // found so far are used.
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (auto t = BackupTime(log_path, name)) out.push_back({it->path(), *t, name.ends_with(kGz)});
  }
  // TakeSurplus relies on this order. Equal times fall back to the path, so the result does not
  // depend on directory order and twins end up next to each other.
  std::sort(out.begin(), out.end(),
            [](const Backup& a, const Backup& b) { return a.time != b.time ? a.time > b.time : a.path > b.path; });
  return out;
}

// Keeps the first error seen.
void Note(core::Result<void>& first, core::Result<void> r) {
  if (first && !r) first = std::move(r);
}

core::Result<void> Remove(const fs::path& p) {
  std::error_code ec;
  // A file that is already gone sets no error, so it counts as removed.
  fs::remove(p, ec);
  if (ec) return core::Fail("remove " + p.string() + ": " + ec.message());
  return {};
}

// Splits off the backups beyond the newest max_backups; a file and its
// compressed twin count once.
std::vector<Backup> TakeSurplus(std::vector<Backup>& files, std::size_t max_backups) {
  std::vector<Backup> keep, surplus;
  std::set<std::string> seen;
  for (auto& f : files) {
    std::string key = f.path.string();
    // Without ".gz" both twins give the same key, so the second one does not enlarge `seen`.
    if (f.compressed) key.resize(key.size() - kGz.size());
    // With max_backups 3 and the newest backup present twice, `seen` grows 1, 1, 2, 3 and four
    // files are kept; the next key makes it 4 and starts the surplus.
    seen.insert(key);
    (seen.size() > max_backups ? surplus : keep).push_back(std::move(f));
  }
  files = std::move(keep);
  return surplus;
}

}  // namespace

std::string BackupName(const std::string& log_path, TimePoint t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  // Rounding down keeps the time of day from going negative for times before the epoch.
  const auto days = floor<std::chrono::days>(ms);
  const year_month_day ymd{days};
  const hh_mm_ss hms{ms - days};
  const NameParts parts = Split(log_path);
  const std::string name =
      fmt::format("{}{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}{}", parts.prefix, static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                  hms.minutes().count(), hms.seconds().count(), hms.subseconds().count(), parts.ext);
  return (parts.dir / name).string();
}

std::optional<TimePoint> BackupTime(const std::string& log_path, std::string_view file_name) {
  const NameParts parts = Split(log_path);
  if (file_name.ends_with(kGz)) file_name.remove_suffix(kGz.size());
  if (!file_name.starts_with(parts.prefix) || !file_name.ends_with(parts.ext)) return std::nullopt;
  // Prefix and extension may have matched the same characters, so a name too short for both is
  // refused before they are cut off.
  if (file_name.size() < parts.prefix.size() + parts.ext.size()) return std::nullopt;
  file_name.remove_prefix(parts.prefix.size());
  file_name.remove_suffix(parts.ext.size());
  return ParseStamp(file_name);
}

core::Result<void> MillRotatedFiles(const std::string& log_path, const RetentionPolicy& policy, TimePoint now) {
  core::Result<void> first;
  std::vector<Backup> files = ListBackups(log_path);
  if (policy.max_backups > 0) {
    // TakeSurplus also shrinks `files` to the kept ones, so the steps below do not see the removed
    // files again.
    for (const auto& f : TakeSurplus(files, policy.max_backups)) Note(first, Remove(f.path));
  }
  if (policy.max_age.count() > 0) {
    const TimePoint cutoff = now - policy.max_age;
    std::erase_if(files, [&](const Backup& f) {
      // A file exactly at the cutoff stays.
      if (f.time >= cutoff) return false;
      Note(first, Remove(f.path));
      // Leaves the list even if the removal failed, so a file that is too old is not compressed.
      return true;
    });
  }
  if (policy.compress) {
    for (const auto& f : files) {
      if (!f.compressed) Note(first, GzipFile(f.path.string(), f.path.string() + std::string(kGz)));
    }
  }
  return first;
}

}  // namespace dbpg::observability
