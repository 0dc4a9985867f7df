#pragma once
// Errors that carry public fields (such as a database server's report). When
// one reaches the error responder unwrapped, the fallback body shows those
// fields; every other error shows as {}.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "wire/json_writer.hpp"

namespace dbpg::server_errors {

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

}  // namespace dbpg::server_errors
