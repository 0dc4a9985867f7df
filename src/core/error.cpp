/*
 * Errors are immutable nodes linked by shared pointers from the outermost message to the root
 * cause; wrapping puts a new node in front and leaves the old chain shared and unchanged.
 */
#include "core/error.hpp"

namespace dbpg::core {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, {}, nullptr}));
}

// Wrapping an empty error gives a real error with just the message.
Error Error::Wrap(std::string message) const {
  return Error(std::make_shared<const Node>(Node{std::move(message), node_, {}, nullptr}));
}

std::string Error::What() const {
  std::string out;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n != node_.get()) out += ": ";
    out += n->message;
  }
  return out;
}

Error Error::Unwrap() const { return node_ ? Error(node_->cause) : Error(); }

Error Error::Innermost() const {
  auto n = node_;
  while (n && n->cause) n = n->cause;
  return Error(n);
}

bool Error::Is(const Error& sentinel) const {
  // An empty sentinel matches only an empty error.
  if (!sentinel.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

}  // namespace dbpg::core
