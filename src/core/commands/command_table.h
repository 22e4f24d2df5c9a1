// The table of front-end commands. Each subsystem registers the commands it
// owns with their kind, their payload keys in declaration order and a body
// whose parameter types say how each key is read:
//
//   table.add("set_trigger_word", CommandKind::kSync, {"word"},
//             [&](std::string word) -> Status { ... });
//
// The arguments are read in order before the body runs; the first one that
// cannot be read is the reply ("invalid args `{key}` for command `{name}`:
// ..."), and the body does not run. A body may return nothing (null), a
// value, a Result<T> or a Status; an error text is the reply unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/args.h"

namespace twk::core::commands {

enum class CommandKind {
  kSync,      // on the event-loop thread, answered before the dispatcher returns
  kAsync,     // a task of the task pool
  kBlocking,  // a sync command whose body waits: on the one serial blocking worker
};

using Bytes = std::vector<std::uint8_t>;
// A payload is JSON, or raw bytes that no command of this system reads.
using Payload = std::variant<Json, Bytes>;
using Reply = Result<OrderedJson>;
// A body with its arguments read, ready to run.
using BoundBody = std::function<Reply()>;

struct Command {
  std::string name;
  CommandKind kind;
  std::vector<std::string> keys;
  // Reads the arguments and runs the body.
  std::function<Reply(const Payload&)> invoke;
  // The same, moving text and JSON arguments out of the payload.
  std::function<Reply(Payload&)> invoke_taking;
  // Only the reading of invoke_taking: the body bound to the arguments, to
  // run later on another thread, or the argument error.
  std::function<Result<BoundBody>(Payload&)> bind;
};

// "invalid args `{key}` for command `{name}`: {inner}"
std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view inner);

namespace detail {

template <class F>
struct fn_traits : fn_traits<decltype(&std::decay_t<F>::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class R>
Reply to_command_reply(R&& value) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Reply>) {
    return std::forward<R>(value);
  } else if constexpr (std::is_same_v<T, Status>) {
    if (!value.ok()) return fail(value.error());
    return OrderedJson(nullptr);
  } else if constexpr (is_result<T>::value) {
    if (!value.ok()) return fail(value.error());
    return to_reply_taken(std::forward<R>(value).value());
  } else {
    return to_reply_taken(std::forward<R>(value));
  }
}

// Taking: the payload is the caller's to give up, and the value is moved
// out of it when the argument type can take it.
template <bool Taking, class T>
bool read_arg(std::conditional_t<Taking, Payload&, const Payload&> payload, std::string_view command,
              const std::string& key, T& out, std::string& error) {
  if (std::holds_alternative<Bytes>(payload)) {
    error = wrap_arg_error(key, command,
                           "command " + std::string(command) + " expected a value for key " + key +
                               " but the IPC call used a bytes payload");
    return false;
  }
  auto& obj = std::get<Json>(payload);
  std::conditional_t<Taking, Json*, const Json*> value = nullptr;
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) value = &*it;
  }
  if (value == nullptr) {
    if constexpr (is_optional<T>::value) {
      out.reset();
      return true;
    } else {
      error = wrap_arg_error(key, command, "command " + std::string(command) + " missing required key " + key);
      return false;
    }
  }
  std::string inner;
  bool read = false;
  if constexpr (Taking && can_take<T>::value) {
    read = ArgType<T>::take(*value, out, inner);
  } else {
    read = ArgType<T>::read(*value, out, inner);
  }
  if (!read) {
    error = wrap_arg_error(key, command, inner);
    return false;
  }
  return true;
}

}  // namespace detail

class CommandTable {
 public:
  template <class F>
  void add(std::string name, CommandKind kind, std::vector<std::string> keys, F body);

  // Exact, case-sensitive match over all bytes; nullptr when none.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  void insert(Command command);
  std::map<std::string, Command, std::less<>> commands_;
};

template <class F>
void CommandTable::add(std::string name, CommandKind kind, std::vector<std::string> keys, F body) {
  using Traits = detail::fn_traits<F>;
  using Args = typename Traits::args;
  constexpr std::size_t arity = std::tuple_size_v<Args>;
  if (keys.size() != arity) throw std::logic_error("command " + name + ": keys do not match the body's parameters");
  Command c;
  c.name = name;
  c.kind = kind;
  c.keys = keys;
  // A value can be taken out of the payload only once: a key listed twice
  // is read by copy.
  const bool distinct = std::set<std::string>(keys.begin(), keys.end()).size() == keys.size();
  auto shared_body = std::make_shared<F>(std::move(body));
  auto read = [name, keys]<bool Taking>(auto& payload, Args& args) -> Status {
    std::string error;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((ok = ok && detail::read_arg<Taking>(payload, name, keys[I], std::get<I>(args), error)), ...);
    }
    (std::make_index_sequence<arity>{});
    if (!ok) return fail(error);
    return {};
  };
  auto call = [shared_body](Args& args) -> Reply {
    if constexpr (std::is_void_v<typename Traits::result>) {
      std::apply(*shared_body, std::move(args));
      return OrderedJson(nullptr);
    } else {
      return detail::to_command_reply(std::apply(*shared_body, std::move(args)));
    }
  };
  auto run = [read, call]<bool Taking>(auto& payload) -> Reply {
    Args args{};
    if (Status st = read.template operator()<Taking>(payload, args); !st) return fail(st.error());
    return call(args);
  };
  c.invoke = [run](const Payload& payload) { return run.template operator()<false>(payload); };
  c.invoke_taking = [run, distinct](Payload& payload) {
    return distinct ? run.template operator()<true>(payload) : run.template operator()<false>(std::as_const(payload));
  };
  c.bind = [read, call, distinct](Payload& payload) -> Result<BoundBody> {
    auto args = std::make_shared<Args>();
    const Status st = distinct ? read.template operator()<true>(payload, *args)
                               : read.template operator()<false>(std::as_const(payload), *args);
    if (!st) return fail(st.error());
    return BoundBody([call, args] { return call(*args); });
  };
  insert(std::move(c));
}

}  // namespace twk::core::commands
