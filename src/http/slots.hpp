#pragma once
// What one handler of a chain hands on to those after it (the body that a
// route's middleware bound, for instance): one value per type, found by its
// type, so that no caller names a key or casts.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace dbpg::http {

class Slots {
 public:
  // Stores `value` in the slot of its type, replacing what was there; `name`
  // is what request logs show for it.
  template <class T>
  const T& Put(std::string name, T value) {
    auto filled = std::make_unique<Holder<T>>(std::move(name), std::move(value));
    const T& stored = filled->value;
    auto same =
        std::ranges::find_if(slots_, [](const auto& s) { return dynamic_cast<Holder<T>*>(s.get()) != nullptr; });
    if (same != slots_.end()) {
      *same = std::move(filled);
    } else {
      slots_.push_back(std::move(filled));
    }
    return stored;
  }

  // The value of type T, or nullptr when no handler stored one.
  template <class T>
  [[nodiscard]] const T* Find() const {
    for (const auto& s : slots_) {
      if (const auto* h = dynamic_cast<const Holder<T>*>(s.get())) return &h->value;
    }
    return nullptr;
  }

  // Name and type of every filled slot, by name.
  template <class F>
  void ForEach(F&& visit) const {
    std::vector<const Slot*> sorted;
    for (const auto& s : slots_) sorted.push_back(s.get());
    std::ranges::sort(sorted, {}, [](const Slot* s) -> std::string_view { return s->name; });
    for (const Slot* s : sorted) visit(std::string_view(s->name), s->Type());
  }

 private:
  struct Slot {
    explicit Slot(std::string n) : name(std::move(n)) {}
    virtual ~Slot() = default;
    [[nodiscard]] virtual const std::type_info& Type() const = 0;
    std::string name;
  };
  template <class T>
  struct Holder final : Slot {
    Holder(std::string n, T v) : Slot(std::move(n)), value(std::move(v)) {}
    [[nodiscard]] const std::type_info& Type() const override { return typeid(T); }
    T value;
  };

  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace dbpg::http
