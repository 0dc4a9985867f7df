#pragma once
// Rows as data sources produce them: maps from column name to a value, and
// DataType, the list of rows that get-rows and the load-data stream carry.
//
// Row writing rule: a member whose value is a non-finite float is written as
// null; a non-finite number nested deeper inside a value fails the write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "wire/types/json_codec.hpp"

namespace dbpg::wire::plugin_client {

// One value of a row.
class RowValue {
 public:
  // Raw bytes, written as a Base64 string.
  struct Bytes {
    std::string data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, boost::json::value>;

  RowValue() = default;  // null
  static RowValue Null() { return {}; }
  static RowValue Bool(bool v) { return RowValue(Storage(std::in_place_type<bool>, v)); }
  static RowValue Int(std::int64_t v) { return RowValue(Storage(std::in_place_type<std::int64_t>, v)); }
  static RowValue Float(double v) { return RowValue(Storage(std::in_place_type<double>, v)); }
  static RowValue Text(std::string v) { return RowValue(Storage(std::in_place_type<std::string>, std::move(v))); }
  static RowValue Binary(std::string bytes) { return RowValue(Storage(Bytes{std::move(bytes)})); }
  // A nested value (aggregate rows, documents); written as it is.
  static RowValue Json(boost::json::value v) {
    return RowValue(Storage(std::in_place_type<boost::json::value>, std::move(v)));
  }

  [[nodiscard]] bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] const Storage& Get() const { return v_; }
  // The value if it holds a T, else nullptr.
  template <class T>
  [[nodiscard]] const T* If() const {
    return std::get_if<T>(&v_);
  }

  friend bool operator==(const RowValue&, const RowValue&) = default;

 private:
  explicit RowValue(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// One row: column name to value, kept in ascending byte order of the names.
class Row {
 public:
  using Entry = std::pair<std::string, RowValue>;

  Row() = default;
  Row(std::initializer_list<Entry> entries);

  // Sets the column's value; a later value for the same name replaces the earlier one.
  void Set(std::string name, RowValue value);
  // Appends a column whose name sorts after every name already present: for
  // producers that put their column names in order once, not once per row.
  void Append(std::string name, RowValue value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // The column's value, or nullptr.
  [[nodiscard]] const RowValue* Find(std::string_view name) const;

  void Reserve(std::size_t n) { entries_.reserve(n); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }

  friend bool operator==(const Row&, const Row&) = default;

 private:
  std::vector<Entry> entries_;
};

// A list of rows; absent (written as null) when a chunk carries none.
using DataType = std::optional<std::vector<Row>>;

void WriteJson(types::JsonWriter& w, const RowValue& v);
void WriteJson(types::JsonWriter& w, const Row& row);
// Numbers become doubles; arrays and objects are kept as nested values.
bool ReadJson(const boost::json::value& v, RowValue& out, types::ReadState& st);
bool ReadJson(const boost::json::value& v, Row& out, types::ReadState& st);

}  // namespace dbpg::wire::plugin_client
