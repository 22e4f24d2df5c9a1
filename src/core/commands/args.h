// Reading command arguments from a page's JSON payload. Each argument type
// knows what it accepts and how it describes itself in the type error
// ("invalid type: {found}, expected {wanted}"). Records are read from an
// object by their own field names, or from an array in declaration order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace twk::core::commands {

// How the reader names a JSON value it did not want: `string "abc"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`. Long strings are cut.
std::string describe_found(const Json& v);

inline std::string invalid_type(const Json& v, std::string_view wanted) {
  return "invalid type: " + describe_found(v) + ", expected " + std::string(wanted);
}

template <class T, class Enable = void>
struct ArgType;  // specialise: static std::string wanted(); static bool read(const Json&, T&, std::string& err);
// A type may also declare `static bool take(Json&, T&, std::string& err)`:
// the same reading, moving the value out of the payload (a large text is
// then never copied). The dispatcher's calls use it.
template <class T, class = void>
struct can_take : std::false_type {};
template <class T>
struct can_take<
    T, std::void_t<decltype(ArgType<T>::take(std::declval<Json&>(), std::declval<T&>(), std::declval<std::string&>()))>>
    : std::true_type {};

// --- records ---
// A record type declares its name and fields:
//   template <> struct RecordTraits<ShortcutConfig> {
//     static constexpr std::string_view name = "ShortcutConfig";
//     static constexpr auto fields = std::make_tuple(
//         field("id", &ShortcutConfig::id), field("hotkey", &ShortcutConfig::hotkey), ...);
//   };
// std::optional fields may be absent. A record whose array form may end
// before its last optional fields also declares
//     static constexpr std::size_t min_array_length = 3;
template <class T>
struct RecordTraits;

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
};
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member};
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::name)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct ArgType<std::string> {
  static std::string wanted() { return "a string"; }
  static bool read(const Json& v, std::string& out, std::string& err) {
    if (!v.is_string()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out = v.get_ref<const std::string&>();
    return true;
  }
  static bool take(Json& v, std::string& out, std::string& err) {
    if (!v.is_string()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out = std::move(v.get_ref<std::string&>());
    return true;
  }
};

template <>
struct ArgType<bool> {
  static std::string wanted() { return "a boolean"; }
  static bool read(const Json& v, bool& out, std::string& err) {
    if (!v.is_boolean()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out = v.get<bool>();
    return true;
  }
};

template <class T>
struct ArgType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string wanted() { return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8); }
  static bool read(const Json& v, T& out, std::string& err) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        err = "invalid value: integer `" + std::to_string(u) + "`, expected " + wanted();
        return false;
      }
      out = static_cast<T>(u);
      return true;
    }
    if (v.is_number_integer()) {
      const auto s = v.get<std::int64_t>();
      const bool fits = std::is_signed_v<T> ? (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                                               s <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                                            : (s >= 0 && static_cast<std::uint64_t>(s) <=
                                                             static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
      if (!fits) {
        err = "invalid value: integer `" + std::to_string(s) + "`, expected " + wanted();
        return false;
      }
      out = static_cast<T>(s);
      return true;
    }
    // An integer too big for 64 bits reaches us as a float: it is an integer
    // this type cannot hold, not a float the page sent.
    if (v.is_number_float()) {
      const double d = v.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d && (d >= 0x1p64 || d <= -0x1p63)) {
        char digits[400];
        std::snprintf(digits, sizeof digits, "%.0f", d);
        err = "invalid value: " + std::string(digits) + ", expected " + wanted();
        return false;
      }
    }
    err = invalid_type(v, wanted());
    return false;
  }
};

template <>
struct ArgType<double> {
  static std::string wanted() { return "f64"; }
  static bool read(const Json& v, double& out, std::string& err) {
    if (!v.is_number()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out = v.get<double>();
    return true;
  }
};

// Any JSON value, taken as it is.
template <>
struct ArgType<Json> {
  static std::string wanted() { return "any valid JSON value"; }
  static bool read(const Json& v, Json& out, std::string&) {
    out = v;
    return true;
  }
  static bool take(Json& v, Json& out, std::string&) {
    out = std::move(v);
    return true;
  }
};

// An argument type whose owner reads it with its own reader,
// `Result<T> reader(const Json&)`: the reader's error is the inner text.
//   template <> struct ArgType<Foo> : ReadWith<Foo, &read_foo> {
//     static std::string wanted() { return "struct Foo"; }
//   };
template <class T, Result<T> (*Reader)(const Json&)>
struct ReadWith {
  static bool read(const Json& v, T& out, std::string& err) {
    Result<T> r = Reader(v);
    if (!r) {
      err = r.error();
      return false;
    }
    out = std::move(r).value();
    return true;
  }
};

template <class T>
struct ArgType<std::optional<T>> {
  static std::string wanted() { return ArgType<T>::wanted(); }
  static bool read(const Json& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!ArgType<T>::read(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
  static bool take(Json& v, std::optional<T>& out, std::string& err) requires can_take<T>::value {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!ArgType<T>::take(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
};

template <class T>
struct ArgType<std::vector<T>> {
  static std::string wanted() { return "a sequence"; }
  static bool read(const Json& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out.clear();
    out.reserve(v.size());
    for (const Json& e : v) {
      T item{};
      if (!ArgType<T>::read(e, item, err)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};

template <class T>
struct ArgType<T, std::enable_if_t<is_record<T>::value>> {
  static std::string wanted() { return "struct " + std::string(RecordTraits<T>::name); }

  static bool read(const Json& v, T& out, std::string& err) {
    constexpr auto fields = RecordTraits<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    if (v.is_object()) {
      // Present fields are read in the object's key order and undeclared
      // keys are skipped; a missing field is reported only after every
      // present one was read, as the hosts' JSON reader does.
      for (auto it = v.begin(); it != v.end(); ++it) {
        bool ok = true;
        std::apply(
            [&](const auto&... f) { ((ok = ok && (it.key() != f.key || read_at(it.value(), out, f, err))), ...); },
            fields);
        if (!ok) return false;
      }
      return std::apply([&](const auto&... f) { return (check_missing(v, out, f, err) && ...); }, fields);
    }
    if (v.is_array()) {
      std::size_t i = 0;
      const bool ok = std::apply(
          [&](const auto&... f) {
            return ([&] {
              if (i >= v.size()) {
                // A shorter array leaves the optional fields after its end empty.
                if (i >= kMinArrayLength && reset_optional(out, f)) return true;
                err = "invalid length " + std::to_string(i) + ", expected " + wanted() + " with " +
                      std::to_string(count) + " elements";
                return false;
              }
              return read_at(v[i++], out, f, err);
            }() && ...);
          },
          fields);
      if (!ok) return false;
      if (v.size() > count) {
        err = "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        return false;
      }
      return true;
    }
    err = invalid_type(v, wanted());
    return false;
  }

 private:
  // Entries the array form needs: RecordTraits<T>::min_array_length when the
  // record declares it (its later fields are optional), else every field.
  static constexpr std::size_t kMinArrayLength = [] {
    constexpr std::size_t all = std::tuple_size_v<std::remove_const_t<decltype(RecordTraits<T>::fields)>>;
    if constexpr (requires { RecordTraits<T>::min_array_length; }) {
      static_assert(RecordTraits<T>::min_array_length <= all);
      return RecordTraits<T>::min_array_length;
    } else {
      return all;
    }
  }();

  // False for a field that is not optional (a record declared with a
  // min_array_length past it): the array is then too short after all.
  template <class F>
  static bool reset_optional(T& out, const F& f) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if constexpr (is_optional<M>::value) {
      (out.*(f.member)).reset();
      return true;
    } else {
      return false;
    }
  }

  template <class F>
  static bool check_missing(const Json& obj, T& out, const F& f, std::string& err) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if (obj.contains(f.key)) return true;
    if constexpr (is_optional<M>::value) {
      (out.*(f.member)).reset();
      return true;
    } else {
      err = "missing field `" + std::string(f.key) + "`";
      return false;
    }
  }
  template <class F>
  static bool read_at(const Json& v, T& out, const F& f, std::string& err) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    return ArgType<M>::read(v, out.*(f.member), err);
  }
};

// --- replies ---
// A value's JSON form in a reply: records as objects in declaration order.
// A type whose reply is not a plain record (a variant such as TextContext)
// specialises ReplyForm:
//   template <> struct ReplyForm<TextContext> { static OrderedJson to_json(const TextContext&); };
template <class T>
struct ReplyForm;

template <class T, class = void>
struct has_reply_form : std::false_type {};
template <class T>
struct has_reply_form<T, std::void_t<decltype(ReplyForm<T>::to_json(std::declval<const T&>()))>> : std::true_type {};

template <class T>
OrderedJson to_reply(const T& value);

namespace detail {
// A value of the sorted form in the reply's form, member by member (keys
// keep their sorted order): no text in between, so a large string is copied
// once instead of being written out and read back.
inline OrderedJson ordered_from(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson obj = OrderedJson::object();
      for (auto it = value.begin(); it != value.end(); ++it) obj.emplace(it.key(), ordered_from(it.value()));
      return obj;
    }
    case Json::value_t::array: {
      OrderedJson arr = OrderedJson::array();
      arr.get_ref<OrderedJson::array_t&>().reserve(value.size());
      for (const auto& e : value) arr.push_back(ordered_from(e));
      return arr;
    }
    case Json::value_t::string:
      return OrderedJson(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return OrderedJson(value.get<bool>());
    case Json::value_t::number_integer:
      return OrderedJson(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return OrderedJson(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return OrderedJson(value.get<double>());
    case Json::value_t::binary:
      return OrderedJson::binary(value.get_binary());
    default:
      return OrderedJson(nullptr);
  }
}

// The same, moving strings out of `value` instead of copying them.
inline OrderedJson ordered_from_taken(Json&& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson obj = OrderedJson::object();
      for (auto& [key, member] : value.get_ref<Json::object_t&>())
        obj.emplace(key, ordered_from_taken(std::move(member)));
      return obj;
    }
    case Json::value_t::array: {
      OrderedJson arr = OrderedJson::array();
      auto& items = value.get_ref<Json::array_t&>();
      arr.get_ref<OrderedJson::array_t&>().reserve(items.size());
      for (auto& e : items) arr.push_back(ordered_from_taken(std::move(e)));
      return arr;
    }
    case Json::value_t::string:
      return OrderedJson(std::move(value.get_ref<std::string&>()));
    default:
      return ordered_from(value);
  }
}

template <class T>
OrderedJson reply_of(const T& value) {
  if constexpr (has_reply_form<T>::value) {
    return ReplyForm<T>::to_json(value);
  } else if constexpr (std::is_same_v<T, OrderedJson>) {
    return value;
  } else if constexpr (std::is_same_v<T, Json>) {
    return ordered_from(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? reply_of(*value) : OrderedJson(nullptr);
  } else if constexpr (is_record<T>::value) {
    OrderedJson obj = OrderedJson::object();
    std::apply([&](const auto&... f) { ((obj[std::string(f.key)] = reply_of(value.*(f.member))), ...); },
               RecordTraits<T>::fields);
    return obj;
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    OrderedJson arr = OrderedJson::array();
    for (auto b : value) arr.push_back(b);
    return arr;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return OrderedJson(value);
  } else {
    // Sequences.
    OrderedJson arr = OrderedJson::array();
    for (const auto& e : value) arr.push_back(reply_of(e));
    return arr;
  }
}
}  // namespace detail

template <class T>
OrderedJson to_reply(const T& value) {
  return detail::reply_of(value);
}

// A body's returned value in the reply's form: a JSON value, a text or a
// reply value that the body gave up is moved, not copied.
template <class T>
OrderedJson to_reply_taken(T&& value) {
  using U = std::remove_cvref_t<T>;
  constexpr bool kGivenUp = !std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;
  if constexpr (kGivenUp && std::is_same_v<U, Json>) {
    return detail::ordered_from_taken(std::forward<T>(value));
  } else if constexpr (kGivenUp && (std::is_same_v<U, std::string> || std::is_same_v<U, OrderedJson>)) {
    return OrderedJson(std::forward<T>(value));
  } else {
    return to_reply(value);
  }
}

}  // namespace twk::core::commands
