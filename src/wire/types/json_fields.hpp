#pragma once
// Field descriptors of wire records: for each member its JSON key, its path
// parameter name and its validation rules. A record describes itself with a
// free function found by argument-dependent lookup:
//
//   constexpr auto JsonFields(std::type_identity<ConnectRequest>) {
//     return std::tuple{Field("connect_fields", &ConnectRequest::ConnectFields)};
//   }
//
// The generic reader, writer, validator and path binder walk these tuples.

#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dbpg::wire::types {

template <class C, class M>
struct FieldDesc {
  using Class = C;
  using Member = M;
  std::string_view json;        // JSON key
  M C::*member;                 // the member
  std::string_view uri = {};    // path parameter that fills it
  std::string_view rules = {};  // validation rules, "required,gt=0"
  bool tagged = true;           // json is an explicit name (not the declared one)

  constexpr FieldDesc Uri(std::string_view name) const {
    auto d = *this;
    d.uri = name;
    return d;
  }
  constexpr FieldDesc Rules(std::string_view r) const {
    auto d = *this;
    d.rules = r;
    return d;
  }
};

// An embedded record: its fields count as the outer record's for reading and
// writing; validation names it as a level of its own.
template <class C, class B>
struct EmbedDesc {
  using Class = C;
  using Member = B;
  std::string_view type_name;
  B C::*member;
};

// A member with an explicit JSON key.
template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view json, M C::*member) {
  return {json, member};
}

// A member written under its declared name (no explicit key).
template <class C, class M>
constexpr FieldDesc<C, M> Declared(std::string_view name, M C::*member) {
  return {name, member, {}, {}, false};
}

template <class C, class B>
constexpr EmbedDesc<C, B> Embed(std::string_view type_name, B C::*member) {
  return {type_name, member};
}

template <class T>
concept Record = requires {
  JsonFields(std::type_identity<T>{});
};

template <class D>
inline constexpr bool kIsEmbed = false;
template <class C, class B>
inline constexpr bool kIsEmbed<EmbedDesc<C, B>> = true;

// Calls f(desc) for each descriptor of T in declared order.
template <Record T, class F>
constexpr void ForEachDesc(F&& f) {
  std::apply([&](const auto&... d) { (f(d), ...); }, JsonFields(std::type_identity<T>{}));
}

// Calls f(key, member) for every field of obj, embedded records flattened, in
// declared order. Stops early when f returns false; returns false then.
template <class T, class F>
requires Record<std::remove_const_t<T>>
bool ForEachField(T& obj, F&& f) {
  bool go = true;
  ForEachDesc<std::remove_const_t<T>>([&](const auto& d) {
    if (!go) return;
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (kIsEmbed<D>) {
      go = ForEachField(obj.*(d.member), f);
    } else {
      go = f(d.json, obj.*(d.member));
    }
  });
  return go;
}

}  // namespace dbpg::wire::types
