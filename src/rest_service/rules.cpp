/*
 * Decides whether one field value, seen as a Subject, passes one named rule. CheckRule picks the
 * test by tag and has three outcomes: true, false for a value that breaks the rule, and an error
 * when the rule itself cannot be applied. Comparisons read their parameter in the number type that
 * fits the subject's kind, so the same tag accepts different parameters on different fields.
 */
#include "rest_service/rules.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace dbpg::rest_service {

namespace {

bool AlphaNum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <class Pred>
bool NonEmptyAll(std::string_view s, Pred ok) {
  // all_of is true for an empty range, so empty text has to be turned down separately.
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}

std::size_t RuneCount(std::string_view s) {
  // Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx), which gives code points:
  // "é" is the bytes C3 A9 and counts as 1.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool Required(const Subject& s) {
  if (!s.present) return false;
  switch (s.kind) {
    case Subject::Kind::kText:
      return !s.text.empty();
    case Subject::Kind::kSigned:
      return s.i != 0;
    case Subject::Kind::kUnsigned:
      return s.u != 0;
    case Subject::Kind::kFloat:
      return s.d != 0;
    case Subject::Kind::kBool:
      return s.b;
    // A list that is present passes even with no items, whereas empty text, a zero number and
    // false fail.
    case Subject::Kind::kList:
    case Subject::Kind::kOther:
      return true;
  }
  return true;
}

template <class N>
core::Result<N> ParseParam(std::string_view tag, std::string_view param) {
  N n{};
  auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), n);
  // from_chars stops at the first character it cannot use, so the end is checked as well: "5x"
  // yields 5 but leaves the x and is an error. An empty parameter or one out of range fails
  // through ec.
  if (ec != std::errc() || end != param.data() + param.size()) {
    return core::Fail("rest_service validator: bad parameter \"" + std::string(param) + "\" of rule " +
                      std::string(tag));
  }
  return n;
}

core::Result<bool> GreaterThan(std::string_view param, const Subject& s) {
  // An absent value fails before the parameter is parsed, so an unreadable parameter goes
  // unnoticed here.
  if (!s.present) return false;
  switch (s.kind) {
    case Subject::Kind::kText:
    case Subject::Kind::kList: {
      auto n = ParseParam<std::uint64_t>("gt", param);
      if (!n) return core::Fail(n.error());
      // Text is measured in code points and a list in items, and the comparison is strict: with
      // gt=3, "abc" fails and "abcd" passes.
      return (s.kind == Subject::Kind::kText ? RuneCount(s.text) : s.length) > *n;
    }
    case Subject::Kind::kSigned: {
      auto n = ParseParam<std::int64_t>("gt", param);
      if (!n) return core::Fail(n.error());
      return s.i > *n;
    }
    case Subject::Kind::kUnsigned: {
      auto n = ParseParam<std::uint64_t>("gt", param);
      if (!n) return core::Fail(n.error());
      return s.u > *n;
    }
    case Subject::Kind::kFloat: {
      auto n = ParseParam<double>("gt", param);
      if (!n) return core::Fail(n.error());
      return s.d > *n;
    }
    default:
      return core::Fail("rest_service validator: rule gt does not apply to this field");
  }
}

}  // namespace

bool IsCustomUsername(std::string_view s) {
  return NonEmptyAll(s, [](char c) { return AlphaNum(c) || c == '.' || c == '_'; });
}

bool IsCustomPassword(std::string_view s) {
  return NonEmptyAll(s,
                     [](char c) { return AlphaNum(c) || std::string_view("!$#%@").find(c) != std::string_view::npos; });
}

core::Result<bool> CheckRule(std::string_view tag, std::string_view param, const Subject& s) {
  if (tag == "required") return Required(s);
  if (tag == "gt") return GreaterThan(param, s);
  // Fields that are not text have a generic text form that never matches.
  if (tag == "username-custom") return s.present && s.kind == Subject::Kind::kText && IsCustomUsername(s.text);
  if (tag == "password-custom") return s.present && s.kind == Subject::Kind::kText && IsCustomPassword(s.text);
  return core::Fail("rest_service validator: undefined validation rule \"" + std::string(tag) + "\"");
}

}  // namespace dbpg::rest_service
