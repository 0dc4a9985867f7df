#include "postgres/driver/link/session_setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string_view>

namespace dbpg::postgres::driver::link {

namespace {

constexpr std::string_view kZoneDir = "zoneinfo/";

// "Europe/Berlin" out of ".../zoneinfo/Europe/Berlin"; empty when not a zone file path.
std::string ZoneOfPath(std::string_view path) {
  auto at = path.rfind(kZoneDir);
  if (at == std::string_view::npos) return {};
  return std::string(path.substr(at + kZoneDir.size()));
}

// A POSIX zone without summer time ("XST-05:30"), which both sides read alike.
bool PosixZone(const std::string& name) {
  static const std::regex kForm("[A-Za-z]{3,}[+-]?[0-9]{1,2}(:[0-9]{2}){0,2}");
  return std::regex_match(name, kForm);
}

// Only names of the zone database and plain POSIX zones reach the server: a
// name it does not know would fail every connection.
bool KnownZone(const std::string& name) {
  if (PosixZone(name)) return true;
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / name, ec);
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The zone the settings name, read once: looking it up costs file system
// calls and a regex.
class ZoneOnce {
 public:
  static ZoneOnce& Get() {
    static ZoneOnce zone;
    return zone;
  }
  std::string QuotedName() {
    std::lock_guard lock(mu_);
    return quoted_;
  }
  void Reread() {
    std::lock_guard lock(mu_);
    quoted_ = Quoted(ProcessTimeZone());
  }

 private:
  ZoneOnce() { Reread(); }
  std::mutex mu_;
  std::string quoted_;
};

}  // namespace

std::string ProcessTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    std::string zone = name.find(kZoneDir) != std::string_view::npos ? ZoneOfPath(name) : std::string(name);
    return KnownZone(zone) ? zone : "UTC";
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    auto zone = ZoneOfPath(target.string());
    if (KnownZone(zone)) return zone;
  }
  return "UTC";
}

void RereadProcessTimeZone() { ZoneOnce::Get().Reread(); }

std::string SessionSettings(const SessionOptions& options) {
  // One statement rather than one SET each: it goes with every statement.
  // Local to the transaction: they end with the statement's, and never
  // outlive it on a server session that a pooler hands to someone else.
  // Read-only may be set after the transaction's first query; read-write
  // may not, so the statement that follows cannot undo it.
  std::string sql =
      "SELECT set_config('DateStyle', 'ISO', true), set_config('IntervalStyle', 'postgres', true), "
      "set_config('extra_float_digits', '3', true), set_config('TimeZone', " +
      ZoneOnce::Get().QuotedName() + ", true)";
  if (options.read_only) sql += ", set_config('transaction_read_only', 'on', true)";
  // A statement past it is cancelled by the server (SQLSTATE 57014).
  if (options.statement_timeout > std::chrono::milliseconds::zero()) {
    sql += ", set_config('statement_timeout', '" + std::to_string(options.statement_timeout.count()) + "', true)";
  }
  return sql;
}

}  // namespace dbpg::postgres::driver::link
