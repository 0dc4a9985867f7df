#pragma once
// Shape tests on filter values: validity, lists, dates and date-times.

#include <optional>
#include <string_view>
#include <vector>

#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

bool IsNullValue(const common::FilterValue& v);

// The elements of a JSON array or a TextList (texts become JSON texts);
// nothing for any other value.
std::optional<std::vector<common::FilterValue>> ListItems(const common::FilterValue& v);

// The text of a JSON text or a Date; nothing for any other value.
std::optional<std::string_view> TextOf(const common::FilterValue& v);

// False for null, an empty Date and a list that is empty or holds an invalid element.
bool IsValidValue(const common::FilterValue& v);

// A text (or Date) that is a real calendar date written YYYY-MM-DD, or a
// non-empty TextList of such texts. A JSON array never is.
bool IsValueDate(const common::FilterValue& v);

// A text (or Date) written YYYY-MM-DDTHH:MM:SS.fffZ or YYYY-MM-DDTHH:MM.
bool IsValueDatetime(const common::FilterValue& v);

// A non-empty TextList whose every element passes IsValueDatetime.
bool isValueDateTimeArray(const common::FilterValue& v);

}  // namespace dbpg::query_builder::builder
