#include "postgres/driver/convert/time_text.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace dbpg::postgres::driver::convert {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical years).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil CivilFromSeconds(std::int64_t t) {
  std::int64_t z = (t >= 0 ? t : t - 86399) / 86400;
  auto secs = static_cast<unsigned>(t - z * 86400);
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d, secs / 3600, secs / 60 % 60, secs % 60};
}

// A small cursor over the text.
struct Reader {
  std::string_view s;

  bool Eat(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }
  bool Eat(std::string_view word) {
    if (!s.starts_with(word)) return false;
    s.remove_prefix(word.size());
    return true;
  }
  // Exactly `width` digits, or at least `width` when `width_is_min`.
  bool Digits(std::int64_t& out, std::size_t width, bool width_is_min = false) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n < width || (!width_is_min && n != width) || n > 12) return false;
    std::from_chars(s.data(), s.data() + n, out);
    s.remove_prefix(n);
    return true;
  }
};

struct Instant {
  std::int64_t seconds = 0;  // since the epoch, UTC
  std::int64_t micros = 0;
  std::int64_t offset = 0;  // of the text, seconds east of UTC
  // A four-digit year of our era, a real calendar day and clock, and an
  // offset in whole minutes: the text's own digits are the RFC 3339 ones
  // whenever the wall clock stays in the same offset.
  bool plain = false;
};

struct Date {
  std::int64_t year = 0, month = 0, day = 0;
};

bool ReadDate(Reader& r, Date& d) {
  if (!r.Digits(d.year, 4, true) || !r.Eat('-') || !r.Digits(d.month, 2) || !r.Eat('-') || !r.Digits(d.day, 2)) {
    return false;
  }
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

bool LeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

bool RealDay(const Date& d) {
  static constexpr std::array<std::int64_t, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return d.day <= kDays[static_cast<std::size_t>(d.month - 1)] && (d.month != 2 || d.day < 29 || LeapYear(d.year));
}

bool ReadClock(Reader& r, std::int64_t& seconds, std::int64_t& micros, bool& real) {
  std::int64_t h = 0, mi = 0, s = 0;
  if (!r.Digits(h, 2) || !r.Eat(':') || !r.Digits(mi, 2) || !r.Eat(':') || !r.Digits(s, 2)) return false;
  real = h <= 23 && mi <= 59 && s <= 59;
  seconds = h * 3600 + mi * 60 + s;
  micros = 0;
  if (r.Eat('.')) {
    std::string_view before = r.s;
    std::int64_t frac = 0;
    if (!r.Digits(frac, 1, true)) return false;
    auto n = before.size() - r.s.size();
    if (n > 6) return false;
    for (auto i = n; i < 6; ++i) frac *= 10;
    micros = frac;
  }
  return true;
}

// "+03", "-05:30" or "+02:30:17", as seconds east of UTC.
bool ReadOffset(Reader& r, std::int64_t& offset) {
  int sign = r.Eat('+') ? 1 : (r.Eat('-') ? -1 : 0);
  std::int64_t h = 0, m = 0, s = 0;
  if (sign == 0 || !r.Digits(h, 2)) return false;
  if (r.Eat(':') && !r.Digits(m, 2)) return false;
  if (r.Eat(':') && !r.Digits(s, 2)) return false;
  offset = sign * (h * 3600 + m * 60 + s);
  return true;
}

// The server's usual text read at fixed places: "YYYY-MM-DD", then
// " HH:MM:SS" with a fraction of up to six digits, then "+HH" or "+HH:MM",
// each field in its range. Anything else (years beyond four digits, BC,
// offsets with seconds) is left to the general reading.
std::optional<Instant> ParsePlain(std::string_view s, bool with_time, bool with_zone) {
  const auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  const auto is = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
  const auto two = [&](std::size_t i) -> std::int64_t { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  if (!digit(0) || !digit(1) || !digit(2) || !digit(3) || !is(4, '-') || !digit(5) || !digit(6) || !is(7, '-') ||
      !digit(8) || !digit(9)) {
    return std::nullopt;
  }
  const Date date{two(0) * 100 + two(2), two(5), two(8)};
  if (date.year == 0 || date.month < 1 || date.month > 12 || date.day < 1 || !RealDay(date)) return std::nullopt;
  std::size_t i = 10;
  std::int64_t clock = 0, micros = 0, offset = 0;
  if (with_time) {
    if (!is(10, ' ') || !digit(11) || !digit(12) || !is(13, ':') || !digit(14) || !digit(15) || !is(16, ':') ||
        !digit(17) || !digit(18)) {
      return std::nullopt;
    }
    const std::int64_t h = two(11), m = two(14), sec = two(17);
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    clock = h * 3600 + m * 60 + sec;
    i = 19;
    if (is(i, '.')) {
      int n = 0;
      for (++i; digit(i) && n < 6; ++i, ++n) micros = micros * 10 + (s[i] - '0');
      if (n == 0 || digit(i)) return std::nullopt;
      for (; n < 6; ++n) micros *= 10;
    }
  }
  if (with_zone) {
    if ((!is(i, '+') && !is(i, '-')) || !digit(i + 1) || !digit(i + 2)) return std::nullopt;
    std::int64_t minutes = two(i + 1) * 60;
    const bool west = s[i] == '-';
    i += 3;
    if (is(i, ':')) {
      if (!digit(i + 1) || !digit(i + 2)) return std::nullopt;
      minutes += two(i + 1);
      i += 3;
    }
    offset = (west ? -minutes : minutes) * 60;
  }
  if (i != s.size()) return std::nullopt;
  const auto days = DaysFromCivil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return Instant{days * 86400 + clock - offset, micros, offset, true};
}

std::optional<Instant> Parse(std::string_view text, bool with_time, bool with_zone) {
  Reader r{text};
  Date date;
  std::int64_t clock = 0, micros = 0, offset = 0;
  bool real_clock = true;
  if (!ReadDate(r, date)) return std::nullopt;
  const bool four_digit_year = text.size() > 4 && text[4] == '-';
  if (with_time && (!r.Eat(' ') || !ReadClock(r, clock, micros, real_clock))) return std::nullopt;
  if (with_zone && !ReadOffset(r, offset)) return std::nullopt;
  // Years before year 1 are written "… BC"; year 1 BC is year 0.
  const bool bc = r.Eat(" BC");
  if (bc) date.year = 1 - date.year;
  if (!r.s.empty()) return std::nullopt;
  auto days = DaysFromCivil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  const bool plain = four_digit_year && !bc && real_clock && offset % 60 == 0 && RealDay(date);
  return Instant{days * 86400 + clock - offset, micros, offset, plain};
}

// Appends v with at least `width` digits, zero-padded; v >= 0. Runs once per
// time value of a streamed row, so it avoids the formatting library.
void AppendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (end - p < width) *--p = '0';
  out.append(p, end);
}

void AppendYear(std::string& out, std::int64_t year) {
  if (year < 0) {
    out += '-';
    year = -year;
  }
  AppendDigits(out, year, 4);
}

// The process zone's offsets by UTC day, per thread: localtime_r takes a
// process-wide lock on every call. A day whose first and last second share an
// offset is taken to keep it all day; the few days with a change are asked
// second by second. The cache starts over when the process changes its zone.
class ZoneOffsets {
 public:
  std::int64_t At(std::int64_t seconds) {
    if (Stale()) Clear();
    const std::int64_t day = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    Slot& slot = slots_[static_cast<std::size_t>(day) % kSlots];
    if (slot.day != day || !slot.known) {
      const std::int64_t first = Ask(day * 86400);
      slot = Slot{day, first, first == Ask(day * 86400 + 86399), true};
    }
    return slot.uniform ? slot.offset : Ask(seconds);
  }

  static std::atomic<unsigned>& Generation() {
    static std::atomic<unsigned> generation{0};
    return generation;
  }

 private:
  struct Slot {
    std::int64_t day = 0;
    std::int64_t offset = 0;
    bool uniform = false;
    bool known = false;
  };
  static constexpr std::size_t kSlots = 4096;

  static std::int64_t Ask(std::int64_t seconds) {
    auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
  }

  // tzset() replaces these; a test that switches zones also bumps Generation.
  bool Stale() const {
    return names_[0] != tzname[0] || names_[1] != tzname[1] || zone_ != timezone ||
           generation_ != Generation().load(std::memory_order_relaxed);
  }
  void Clear() {
    Ask(0);  // makes sure tzset has run, so the names below are current
    names_[0] = tzname[0];
    names_[1] = tzname[1];
    zone_ = timezone;
    generation_ = Generation().load(std::memory_order_relaxed);
    for (auto& slot : slots_) slot.known = false;
  }

  std::array<Slot, kSlots> slots_{};
  const char* names_[2] = {nullptr, nullptr};
  long zone_ = -1;
  unsigned generation_ = ~0u;
};

std::int64_t LocalOffset(std::int64_t seconds) {
  thread_local ZoneOffsets offsets;
  return offsets.At(seconds);
}

void AppendOffset(std::string& out, std::int64_t offset) {
  const std::int64_t minutes = offset / 60;
  if (minutes == 0) {
    out += 'Z';
    return;
  }
  out += minutes < 0 ? '-' : '+';
  AppendDigits(out, std::abs(minutes) / 60, 2);
  out += ':';
  AppendDigits(out, std::abs(minutes) % 60, 2);
}

// RFC 3339 with the wall clock `offset` seconds east of UTC. RFC 3339 has no
// seconds in an offset (local mean time before standard zones has them), so
// such an instant is written in UTC: cutting the offset would move it.
void Format(std::string& out, const Instant& t, std::int64_t offset) {
  if (offset % 60 != 0) offset = 0;
  Civil c = CivilFromSeconds(t.seconds + offset);
  AppendYear(out, c.year);
  const std::pair<char, std::int64_t> fields[] = {
      {'-', c.month}, {'-', c.day}, {'T', c.hour}, {':', c.minute}, {':', c.second}};
  for (const auto& [separator, value] : fields) {
    out += separator;
    AppendDigits(out, value, 2);
  }
  if (t.micros != 0) {
    out += '.';
    const std::size_t at = out.size();
    AppendDigits(out, t.micros, 6);
    while (out.size() > at && out.back() == '0') out.pop_back();
  }
  AppendOffset(out, offset);
}

// What Format writes, taken from the digits of a plain `text` read in the
// same offset: "YYYY-MM-DD", then " HH:MM:SS" and a fraction of up to six
// digits when `with_time`.
void Rewrite(std::string& out, std::string_view text, const Instant& t, bool with_time) {
  const std::size_t at = out.size();
  out.append(text.data(), with_time ? 19 : 10);
  if (!with_time) {
    out += "T00:00:00";
  } else {
    out[at + 10] = 'T';
    if (t.micros != 0) {
      std::string_view fraction = text.substr(19, 7);  // the dot and up to six digits
      fraction = fraction.substr(0, fraction.find_first_not_of("0123456789", 1));
      out.append(fraction.substr(0, fraction.find_last_not_of('0') + 1));
    }
  }
  AppendOffset(out, t.offset);
}

bool IsInfinite(std::string_view text) { return text == "infinity" || text == "-infinity"; }

bool Append(std::string& out, std::string_view text, bool with_time, bool with_zone) {
  if (IsInfinite(text)) {
    out += text;
    return true;
  }
  auto t = ParsePlain(text, with_time, with_zone);
  if (!t) t = Parse(text, with_time, with_zone);
  if (!t) return false;
  const std::int64_t offset = with_zone ? LocalOffset(t->seconds) : 0;
  if (t->plain && offset == t->offset) {
    Rewrite(out, text, *t, with_time);
  } else {
    Format(out, *t, offset);
  }
  return true;
}

std::optional<std::string> Text(std::string_view text, bool with_time, bool with_zone) {
  std::string out;
  out.reserve(32);
  if (!Append(out, text, with_time, with_zone)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> DateToRfc3339(std::string_view text) { return Text(text, false, false); }
std::optional<std::string> TimestampToRfc3339(std::string_view text) { return Text(text, true, false); }
std::optional<std::string> TimestampTzToRfc3339(std::string_view text) { return Text(text, true, true); }

bool AppendDateRfc3339(std::string& out, std::string_view text) { return Append(out, text, false, false); }
bool AppendTimestampRfc3339(std::string& out, std::string_view text) { return Append(out, text, true, false); }
bool AppendTimestampTzRfc3339(std::string& out, std::string_view text) { return Append(out, text, true, true); }

void ForgetZoneOffsets() { ZoneOffsets::Generation().fetch_add(1, std::memory_order_relaxed); }

}  // namespace dbpg::postgres::driver::convert
