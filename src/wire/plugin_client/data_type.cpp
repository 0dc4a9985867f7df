/*
 * Stores rows as name-value entries and converts them to and from JSON. Set and Find use binary
 * search on entries_, so the entries must stay sorted by name, with each name once. Writing sends
 * each value to the writer call for its type; reading turns each JSON member into a RowValue and
 * lets Set put it in place.
 */
#include "wire/plugin_client/data_type.hpp"

#include <algorithm>
#include <cmath>

namespace dbpg::wire::plugin_client {

namespace {
// Compares an entry with a bare name, so a lookup needs no temporary Entry.
struct ByName {
  bool operator()(const Row::Entry& e, std::string_view name) const { return e.first < name; }
};

// A row member that holds a non-finite float (directly or as a bare nested number).
bool NonFiniteMember(const RowValue& v) {
  if (const double* d = v.If<double>()) return !std::isfinite(*d);
  if (const auto* j = v.If<boost::json::value>()) return j->is_double() && !std::isfinite(j->get_double());
  return false;
}
}  // namespace

// Goes through Set, so the entries may come in any order and the last of two equal names wins.
Row::Row(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) Set(e.first, e.second);
}

void Row::Set(std::string name, RowValue value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(name), ByName{});
  if (it != entries_.end() && it->first == name) {
    it->second = std::move(value);
    return;
  }
  // The iterator is at the first greater name or the end, so inserting here keeps the order.
  entries_.emplace(it, std::move(name), std::move(value));
}

const RowValue* Row::Find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name, ByName{});
  return (it != entries_.end() && it->first == name) ? &it->second : nullptr;
}

void WriteJson(types::JsonWriter& w, const RowValue& v) {
  // std::visit must be able to handle each alternative, so a new kind of row value needs its case
  // here.
  struct Visit {
    types::JsonWriter& w;
    void operator()(std::monostate) const { w.Null(); }
    void operator()(bool b) const { w.Bool(b); }
    void operator()(std::int64_t i) const { w.Int(i); }
    void operator()(double d) const { w.Double(d); }
    void operator()(const std::string& s) const { w.String(s); }
    void operator()(const RowValue::Bytes& b) const { w.Base64(b.data); }
    void operator()(const boost::json::value& j) const { w.Value(j); }
  };
  std::visit(Visit{w}, v.Get());
}

void WriteJson(types::JsonWriter& w, const Row& row) {
  w.BeginObject();
  for (const auto& [name, value] : row) {
    w.Key(name);
    // JSON has no NaN or infinity, so such a member is written as null. The check does not
    // descend: numbers inside a nested array or object go to the writer with their parent.
    if (NonFiniteMember(value)) {
      w.Null();
    } else {
      WriteJson(w, value);
    }
  }
  w.EndObject();
}

bool ReadJson(const boost::json::value& v, RowValue& out, types::ReadState& st) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out = RowValue::Null();
      return true;
    case boost::json::kind::bool_:
      out = RowValue::Bool(v.get_bool());
      return true;
    case boost::json::kind::string:
      out = RowValue::Text(std::string(v.get_string()));
      return true;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    // Integers become floats too: an integer 7 that is written and read back is a Float 7.
    case boost::json::kind::double_: {
      double d = 0;
      types::ReadDouble(v, d, st);
      out = RowValue::Float(d);
      return true;
    }
    // What remains is arrays and objects, which are kept as JSON values.
    default: {
      boost::json::value nested;
      types::ReadAny(v, nested, st);
      out = RowValue::Json(std::move(nested));
      return true;
    }
  }
}

bool ReadJson(const boost::json::value& v, Row& out, types::ReadState& st) {
  // null leaves out as it was, and an object adds to its entries or replaces those of the same
  // name.
  if (v.is_null()) return true;
  if (!v.is_object()) return st.WrongKind(v, "object");
  for (const auto& kv : v.get_object()) {
    st.PushKey(kv.key());
    RowValue value;
    const bool ok = ReadJson(kv.value(), value, st);
    // Popped before ok is tested, so each PushKey is matched on the failure path too.
    st.Pop();
    if (!ok) return false;
    out.Set(std::string(kv.key()), std::move(value));
  }
  return true;
}

}  // namespace dbpg::wire::plugin_client
