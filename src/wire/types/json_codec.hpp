#pragma once
// The generic JSON reader and writer of wire records, driven by the field
// descriptors of json_fields.hpp. Other value types take part by providing
// ReadJson/WriteJson overloads in their own namespace.
//
// Reading: exact key match first, then ASCII case-insensitive; unknown keys
// are ignored; null leaves the zero value; a value of the wrong kind fails.
// Writing: members in declared order, nothing omitted, absent optionals and
// lists as null, map keys in byte order.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"
#include "wire/types/json_fields.hpp"
#include "wire/types/json_reader.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::wire::types {

// A list that tells "absent" (null) from "empty" ([]).
template <class T>
using List = std::optional<std::vector<T>>;

// The items of a list, none when it is absent.
template <class T>
const std::vector<T>& Items(const List<T>& list) {
  static const std::vector<T> kNone;
  return list ? *list : kNone;
}

// ---- writing

inline void WriteJson(JsonWriter& w, const std::string& v) { w.String(v); }
inline void WriteJson(JsonWriter& w, bool v) { w.Bool(v); }
inline void WriteJson(JsonWriter& w, double v) { w.Double(v); }
inline void WriteJson(JsonWriter& w, const boost::json::value& v) { w.Value(v); }

template <std::integral T>
requires(!std::same_as<T, bool>) void WriteJson(JsonWriter& w, T v) {
  if constexpr (std::is_signed_v<T>) {
    w.Int(v);
  } else {
    w.Uint(v);
  }
}

template <class T>
requires std::is_enum_v<T>
void WriteJson(JsonWriter& w, T v) { WriteJson(w, static_cast<std::underlying_type_t<T>>(v)); }

template <class T>
void WriteJson(JsonWriter& w, const std::optional<T>& v);
template <class T>
void WriteJson(JsonWriter& w, const std::vector<T>& v);
template <class T>
void WriteJson(JsonWriter& w, const std::map<std::string, T>& v);
template <Record T>
void WriteJson(JsonWriter& w, const T& v);

template <class T>
void WriteJson(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    WriteJson(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void WriteJson(JsonWriter& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& e : v) {
    w.Element();
    WriteJson(w, e);
  }
  w.EndArray();
}

template <class T>
void WriteJson(JsonWriter& w, const std::map<std::string, T>& v) {
  // std::string orders by unsigned bytes, which is the order the wire wants.
  w.BeginObject();
  for (const auto& [k, e] : v) {
    w.Key(k);
    WriteJson(w, e);
  }
  w.EndObject();
}

template <Record T>
void WriteJson(JsonWriter& w, const T& v) {
  w.BeginObject();
  ForEachField(v, [&](std::string_view key, const auto& m) {
    w.Key(key);
    WriteJson(w, m);
    return true;
  });
  w.EndObject();
}

// Appends the JSON text of v to out; fails (out then holds no valid text) when
// some value cannot be written, such as a non-finite number.
template <class T>
core::Result<void> EncodeTo(std::string& out, const T& v) {
  JsonWriter w(out);
  WriteJson(w, v);
  if (w.Failed()) return core::Fail(w.Error());
  return {};
}

template <class T>
core::Result<std::string> Encode(const T& v) {
  std::string out;
  if (auto r = EncodeTo(out, v); !r) return core::Fail(r.error());
  return out;
}

// ---- reading

inline bool ReadJson(const boost::json::value& v, std::string& out, ReadState& st) {
  return v.is_null() || ReadString(v, out, st);
}
inline bool ReadJson(const boost::json::value& v, bool& out, ReadState& st) {
  return v.is_null() || ReadBool(v, out, st);
}
inline bool ReadJson(const boost::json::value& v, double& out, ReadState& st) {
  return v.is_null() || ReadDouble(v, out, st);
}
inline bool ReadJson(const boost::json::value& v, boost::json::value& out, ReadState& st) {
  return ReadAny(v, out, st);
}

template <std::integral T>
requires(!std::same_as<T, bool>) bool ReadJson(const boost::json::value& v, T& out, ReadState& st) {
  if (v.is_null()) return true;
  if constexpr (std::is_signed_v<T>) {
    std::int64_t x = 0;
    if (!ReadSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x, st)) return false;
    out = static_cast<T>(x);
  } else {
    std::uint64_t x = 0;
    if (!ReadUnsigned(v, std::numeric_limits<T>::max(), x, st)) return false;
    out = static_cast<T>(x);
  }
  return true;
}

template <class T>
requires std::is_enum_v<T>
bool ReadJson(const boost::json::value& v, T& out, ReadState& st) {
  std::underlying_type_t<T> x{};
  if (!ReadJson(v, x, st)) return false;
  if (!v.is_null()) out = static_cast<T>(x);
  return true;
}

template <class T>
bool ReadJson(const boost::json::value& v, std::optional<T>& out, ReadState& st);
template <class T>
bool ReadJson(const boost::json::value& v, std::vector<T>& out, ReadState& st);
template <class T>
bool ReadJson(const boost::json::value& v, std::map<std::string, T>& out, ReadState& st);
template <Record T>
bool ReadJson(const boost::json::value& v, T& out, ReadState& st);

template <class T>
bool ReadJson(const boost::json::value& v, std::optional<T>& out, ReadState& st) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!ReadJson(v, value, st)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool ReadJson(const boost::json::value& v, std::vector<T>& out, ReadState& st) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return st.WrongKind(v, "array");
  const auto& arr = v.get_array();
  out.clear();
  out.reserve(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) {
    st.PushIndex(i);
    T item{};
    const bool ok = ReadJson(arr[i], item, st);
    st.Pop();
    if (!ok) return false;
    out.push_back(std::move(item));
  }
  return true;
}

template <class T>
bool ReadJson(const boost::json::value& v, std::map<std::string, T>& out, ReadState& st) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_object()) return st.WrongKind(v, "object");
  for (const auto& kv : v.get_object()) {
    st.PushKey(kv.key());
    T item{};
    const bool ok = ReadJson(kv.value(), item, st);
    st.Pop();
    if (!ok) return false;
    out.insert_or_assign(std::string(kv.key()), std::move(item));
  }
  return true;
}

// Reads members into the fields whose keys match: exact matches first; then
// members that match a field only when letter case is ignored, for fields no
// member matched exactly. Among several members for one field the later wins.
template <Record T>
bool ReadJson(const boost::json::value& v, T& out, ReadState& st) {
  if (v.is_null()) return true;
  if (!v.is_object()) return st.WrongKind(v, "object");
  const auto& obj = v.get_object();
  std::vector<std::string_view> exact_fields;
  std::vector<bool> exact_member(obj.size(), false);
  bool ok = true;
  auto read = [&](std::string_view field, auto& m, const boost::json::value& item) {
    st.PushKey(field);
    ok = ReadJson(item, m, st);
    st.Pop();
  };
  std::size_t i = 0;
  for (auto it = obj.begin(); it != obj.end(); ++it, ++i) {
    ForEachField(out, [&](std::string_view field, auto& m) {
      if (field != it->key()) return true;
      exact_fields.push_back(field);
      exact_member[i] = true;
      read(field, m, it->value());
      return false;
    });
    if (!ok) return false;
  }
  i = 0;
  for (auto it = obj.begin(); it != obj.end(); ++it, ++i) {
    if (exact_member[i]) continue;
    ForEachField(out, [&](std::string_view field, auto& m) {
      if (!EqualFold(field, it->key())) return true;
      if (std::find(exact_fields.begin(), exact_fields.end(), field) == exact_fields.end()) {
        read(field, m, it->value());
      }
      return false;
    });
    if (!ok) return false;
  }
  return true;
}

// Reads an already parsed value into out.
template <class T>
core::Result<void> ReadInto(const boost::json::value& v, T& out) {
  ReadState st;
  if (!ReadJson(v, out, st)) return core::Fail(st.Error());
  return {};
}

// Parses the first JSON value of body into out.
template <class T>
core::Result<void> DecodeInto(std::string_view body, T& out) {
  auto parsed = ParseJson(body);
  if (!parsed) return core::Fail(parsed.error());
  return ReadInto(*parsed, out);
}

template <class T>
core::Result<T> Decode(std::string_view body) {
  T out{};
  if (auto r = DecodeInto(body, out); !r) return core::Fail(r.error());
  return out;
}

}  // namespace dbpg::wire::types
