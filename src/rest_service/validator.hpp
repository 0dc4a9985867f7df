#pragma once
// The field validator: walks the descriptors of a record and applies the rules
// each field declares. Nested records are walked as well; embedded records add
// their type name as a level of the namespace; lists are not entered.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "rest_service/rules.hpp"
#include "wire/types/json_fields.hpp"

namespace dbpg::rest_service {

struct FieldError {
  std::string Namespace;  // path below the record: "items[0].name"
  std::string Tag;        // rule that failed
  std::string Param;      // its parameter, "" when none
};

// Outcome of validating one record: failed fields, or an error that is not
// about a field (an unknown rule, say).
struct ValidationOutcome {
  std::vector<FieldError> fields;
  core::Error other;
};

// How the rules see a value of each type.
inline Subject SubjectOf(const std::string& v) { return {.kind = Subject::Kind::kText, .text = v}; }
inline Subject SubjectOf(bool v) { return {.kind = Subject::Kind::kBool, .b = v}; }
inline Subject SubjectOf(double v) { return {.kind = Subject::Kind::kFloat, .d = v}; }
template <class T>
requires(std::integral<T> || std::is_enum_v<T>) Subject SubjectOf(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return SubjectOf(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_signed_v<T>) {
    return {.kind = Subject::Kind::kSigned, .i = v};
  } else {
    return {.kind = Subject::Kind::kUnsigned, .u = v};
  }
}
template <class T>
Subject SubjectOf(const std::vector<T>& v) {
  return {.kind = Subject::Kind::kList, .length = v.size()};
}
template <class T>
Subject SubjectOf(const std::optional<T>& v) {
  if (!v) return {.present = false};
  return SubjectOf(*v);
}
template <class T>
Subject SubjectOf(const T&) {
  return {};
}

// Applies a comma-separated rule list ("required,gt=0") to one field.
void CheckRules(std::string_view rules, const Subject& s, std::string_view ns, ValidationOutcome& out);

template <class T>
void CollectFieldErrors(const T& obj, const std::string& prefix, ValidationOutcome& out);

namespace detail {
inline std::string Join(const std::string& prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
}

// The field's name in messages: its JSON key when it has one, else its path
// parameter name, else its declared name.
template <class D>
std::string_view DisplayName(const D& d) {
  if (!d.tagged && !d.uri.empty()) return d.uri;
  return d.json;
}
}  // namespace detail

template <class T>
void CollectFieldErrors(const T& obj, const std::string& prefix, ValidationOutcome& out) {
  if constexpr (wire::types::Record<T>) {
    wire::types::ForEachDesc<T>([&](const auto& d) {
      using D = std::remove_cvref_t<decltype(d)>;
      if constexpr (wire::types::kIsEmbed<D>) {
        CollectFieldErrors(obj.*(d.member), detail::Join(prefix, d.type_name), out);
      } else {
        const auto& member = obj.*(d.member);
        const std::string ns = detail::Join(prefix, detail::DisplayName(d));
        if (!d.rules.empty()) CheckRules(d.rules, SubjectOf(member), ns, out);
        CollectFieldErrors(member, ns, out);
      }
    });
  }
}

}  // namespace dbpg::rest_service
