#pragma once
// Errors that carry public fields (such as a database server's report). When
// one reaches the error responder unwrapped, the fallback body shows those
// fields; every other error shows as {}.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "wire/types/json_codec.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::wire::server_errors {

class PublicFieldsError {
 public:
  virtual ~PublicFieldsError() = default;
  [[nodiscard]] virtual std::string Text() const = 0;
  // Writes the public fields as one JSON object.
  virtual void WriteFields(types::JsonWriter& w) const = 0;
};

// The payload under which such errors travel in a core::Error chain.
struct PublicFieldsPayload {
  std::shared_ptr<const PublicFieldsError> value;
  [[nodiscard]] std::string Text() const { return value->Text(); }
};

inline core::Error MakePublicFieldsError(std::shared_ptr<const PublicFieldsError> e) {
  return core::Error::Of(PublicFieldsPayload{std::move(e)});
}

// The first such error of type T in the chain of err, or nullptr.
template <class T>
const T* AsPublicFieldsError(const core::Error& err) {
  const auto* p = err.As<PublicFieldsPayload>();
  return p ? dynamic_cast<const T*>(p->value.get()) : nullptr;
}

// A public-fields error whose fields are a described record (see
// wire/types/json_fields.hpp), written by the codec: the record itself stays
// plain data and knows nothing of responses.
template <types::Record T>
class RecordFieldsError final : public PublicFieldsError {
 public:
  explicit RecordFieldsError(T v) : value(std::move(v)) {}
  [[nodiscard]] std::string Text() const override { return value.Text(); }
  void WriteFields(types::JsonWriter& w) const override { types::WriteJson(w, value); }

  const T value;
};

// An error chain element that carries `value`.
template <types::Record T>
core::Error MakeRecordFieldsError(T value) {
  return MakePublicFieldsError(std::make_shared<const RecordFieldsError<T>>(std::move(value)));
}

// The record of type T in the chain of err, or nullptr.
template <types::Record T>
const T* AsRecordFieldsError(const core::Error& err) {
  const auto* p = AsPublicFieldsError<RecordFieldsError<T>>(err);
  return p == nullptr ? nullptr : &p->value;
}

}  // namespace dbpg::wire::server_errors
