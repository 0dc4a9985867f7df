#pragma once
// Appends JSON text to one string with the module's wire rules: HTML-safe
// string escapes, invalid UTF-8 replaced, shortest round-trip numbers. Numbers
// are formatted here, never by a library serializer.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace dbpg::wire::types {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void Null() { out_.append("null"); }
  void Bool(bool b) { out_.append(b ? "true" : "false"); }
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // A non-finite value fails the writer (see Failed()).
  void Double(double v);
  void String(std::string_view s);
  // Standard Base64 with padding, as a JSON string.
  void Base64(std::string_view bytes);
  // A generic value; object members are written in ascending byte order of their keys.
  void Value(const boost::json::value& v);

  void BeginObject() {
    out_.push_back('{');
    first_ = true;
  }
  void EndObject() {
    out_.push_back('}');
    first_ = false;
  }
  void BeginArray() {
    out_.push_back('[');
    first_ = true;
  }
  void EndArray() {
    out_.push_back(']');
    first_ = false;
  }
  // Separator (when needed) and the quoted key with its colon.
  void Key(std::string_view key) {
    Separator();
    String(key);
    out_.push_back(':');
  }
  // Separator before an array element.
  void Element() { Separator(); }

  // Records a failure; the first one is kept and the output is no longer valid.
  void Fail(std::string message);
  [[nodiscard]] bool Failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

  [[nodiscard]] std::string& Out() { return out_; }

 private:
  void Separator() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  std::string& out_;
  std::string error_;
  bool first_ = true;
};

// The text of a finite double as the writer formats it.
std::string FormatDouble(double v);

// Text of a non-finite number as reported in write errors ("NaN", "+Inf", "-Inf").
std::string_view NonFiniteText(double v);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);

}  // namespace dbpg::wire::types
