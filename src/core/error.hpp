#pragma once
// Error values: a message, an optional cause and an optional typed payload.
// The text of a wrapped error is "message: cause"; payloads and sentinel
// identities stay reachable through the whole chain.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace dbpg::core {

class Error {
 public:
  Error() = default;  // "no error"

  // A plain text error; every call creates a new identity (usable as a sentinel).
  static Error New(std::string message);

  // An error whose text is `payload.Text()` and whose payload can be found with As<T>().
  // The payload ends the chain: errors kept inside it are not part of it.
  template <class T>
  static Error Of(T payload) {
    auto text = payload.Text();
    auto holder = std::make_shared<const T>(std::move(payload));
    return Error(std::make_shared<const Node>(Node{std::move(text), {}, holder, &typeid(T)}));
  }

  // A new error "message: <this>" that keeps this one as its cause.
  [[nodiscard]] Error Wrap(std::string message) const;

  explicit operator bool() const { return node_ != nullptr; }
  [[nodiscard]] std::string What() const;

  // The directly wrapped error (empty when none).
  [[nodiscard]] Error Unwrap() const;
  // The error with every wrapping message removed.
  [[nodiscard]] Error Innermost() const;

  // The first payload of type T in the chain, or nullptr.
  template <class T>
  [[nodiscard]] const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->payload_type != nullptr && *n->payload_type == typeid(T)) {
        return static_cast<const T*>(n->payload.get());
      }
    }
    return nullptr;
  }

  // True when `sentinel` is this error or any error it wraps (identity, not text).
  [[nodiscard]] bool Is(const Error& sentinel) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error::New(std::move(message))); }

// Wraps the error of a failed result; passes values through.
template <class T>
Result<T> Wrap(Result<T> r, std::string_view message) {
  if (r) return r;
  return Fail(r.error().Wrap(std::string(message)));
}

}  // namespace dbpg::core
