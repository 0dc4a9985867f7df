/*
 * Classifies filter values by shape. Small text parsers check fixed positions and calendar ranges,
 * and the exported tests apply them to whatever text or list TextOf, ListItems or the variant
 * itself yields. Nothing here changes a value, but ListItems copies the elements while TextOf only
 * points into its argument.
 */
#include "query_builder/builder/value_checks.hpp"

#include <algorithm>

#include <boost/json/value.hpp>

namespace dbpg::query_builder::builder {

namespace {

const boost::json::value* Json(const common::FilterValue& v) { return std::get_if<boost::json::value>(&v); }

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// s must hold digits only and be short enough for an int; callers check with Digits first and pass
// at most four characters.
int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// month must be 1 to 12, as it indexes the table. 2024 and 2000 are leap years and 1900 is not,
// being divisible by 100 but not by 400.
int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool IsDateText(std::string_view s) {
  // The length test comes first so that the fixed indexes stay inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!Digits(s.substr(0, 4)) || !Digits(s.substr(5, 2)) || !Digits(s.substr(8, 2))) return false;
  const int year = Number(s.substr(0, 4)), month = Number(s.substr(5, 2)), day = Number(s.substr(8, 2));
  // The month range is tested before DaysInMonth uses it: "2023-02-29" fails because 29 is more
  // than 28, and "2023-13-01" fails without a table lookup.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "HH:MM" with real hours and minutes.
bool IsClockText(std::string_view s) {
  if (s.size() != 5 || s[2] != ':' || !Digits(s.substr(0, 2)) || !Digits(s.substr(3, 2))) return false;
  return Number(s.substr(0, 2)) < 24 && Number(s.substr(3, 2)) < 60;
}

// ":SS.fffZ", the rest of the long form.
bool IsSecondsText(std::string_view s) {
  return s.size() == 8 && s[0] == ':' && Digits(s.substr(1, 2)) && Number(s.substr(1, 2)) < 60 && s[3] == '.' &&
         Digits(s.substr(4, 3)) && s[7] == 'Z';
}

bool IsDatetimeText(std::string_view s) {
  // 16 characters is the short form, "2024-02-29T10:30"; the long form adds the 8 of ":15.250Z",
  // 24 in all.
  if (s.size() < 16 || !IsDateText(s.substr(0, 10)) || s[10] != 'T' || !IsClockText(s.substr(11, 5))) return false;
  return s.size() == 16 || IsSecondsText(s.substr(16));
}

}  // namespace

bool IsNullValue(const common::FilterValue& v) {
  const auto* json = Json(v);
  return json != nullptr && json->is_null();
}

std::optional<std::vector<common::FilterValue>> ListItems(const common::FilterValue& v) {
  std::vector<common::FilterValue> items;
  if (const auto* json = Json(v); json != nullptr && json->is_array()) {
    for (const auto& e : json->get_array()) items.emplace_back(e);
    return items;
  }
  if (const auto* list = std::get_if<common::TextList>(&v)) {
    for (const auto& t : *list) items.emplace_back(boost::json::value(t));
    return items;
  }
  return std::nullopt;
}

std::optional<std::string_view> TextOf(const common::FilterValue& v) {
  if (const auto* json = Json(v); json != nullptr && json->is_string()) {
    // The view points into v, so it must not outlive it.
    return std::string_view(json->get_string().data(), json->get_string().size());
  }
  if (const auto* date = std::get_if<common::Date>(&v)) return date->text;
  return std::nullopt;
}

bool IsValidValue(const common::FilterValue& v) {
  if (IsNullValue(v)) return false;
  if (const auto* date = std::get_if<common::Date>(&v)) return !date->text.empty();
  // Recurses into nested lists, so [1, [null]] is invalid. Texts in a TextList become JSON texts,
  // which pass even when empty.
  if (auto items = ListItems(v)) return !items->empty() && std::all_of(items->begin(), items->end(), IsValidValue);
  return true;
}

bool IsValueDate(const common::FilterValue& v) {
  if (auto text = TextOf(v)) return IsDateText(*text);
  const auto* list = std::get_if<common::TextList>(&v);
  return list != nullptr && !list->empty() && std::all_of(list->begin(), list->end(), IsDateText);
}

bool IsValueDatetime(const common::FilterValue& v) {
  auto text = TextOf(v);
  return text && IsDatetimeText(*text);
}

bool isValueDateTimeArray(const common::FilterValue& v) {
  const auto* list = std::get_if<common::TextList>(&v);
  return list != nullptr && !list->empty() && std::all_of(list->begin(), list->end(), IsDatetimeText);
}

}  // namespace dbpg::query_builder::builder
