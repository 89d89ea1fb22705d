// The IPC invoke handler: finds a command by its exact name, runs it inline
// or synchronously on the main thread or as a task on the async runtime,
// decodes its parameters in declaration order and answers the call once.
//
// A command is declared with its parameters and a body:
//
//   invoke::command("storage_get", Class::Async, &storage_get,
//                   invoke::state<Db>("db"), invoke::arg<std::string>("id"),
//                   invoke::opt<HistoryQueryDto>("listQuery"))
//
// The body takes the decoded values in that order (the application handle,
// the calling window, std::shared_ptr<State>, T, std::optional<T>) and returns
// its result, std::expected<Result, HostError>, or std::expected<void, HostError>
// (answered as null). A result is written with json_encode::encode.
//
// Failures before the body runs are plain texts:
//   invalid args `<key>` for command `<command>`: <detail>
//   state not managed for field `<name>` on command `<command>`
//   invalid args for command `<command>`: invalid type: <value>, expected a map
// (the last for a JSON payload that is not an object, whatever the command).
// and a body's HostError is its IPC error value {"code", "message"}.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/util/host_error.h"
#include "core/src/util/json_decode.h"
#include "core/src/util/json_encode.h"
#include "shell/include/app.h"

namespace tervo::invoke {

enum class Class { Inline, Sync, Async };

// Texts of the failures found before a body runs.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view name, std::string_view command);
std::string not_a_window(std::string_view label, std::string_view command);
std::string not_an_object(std::string_view command, const json::Value& payload);

struct Context {
  shell::App& app;
  const shell::Invocation& invocation;
};

// Parameter kinds.
struct AppParam {
  using Out = shell::AppHandle;
};
struct CallerParam {
  using Out = std::shared_ptr<shell::Window>;
};
template <class T>
struct StateParam {
  using Out = std::shared_ptr<T>;
  std::string_view name;
};
template <class T>
struct ArgParam {
  using Out = T;
  std::string_view key;
};
template <class T>
struct OptParam {
  using Out = std::optional<T>;
  std::string_view key;
};

inline constexpr AppParam app_handle{};
inline constexpr CallerParam calling_window{};
template <class T>
constexpr StateParam<T> state(std::string_view name) {
  return {name};
}
template <class T>
constexpr ArgParam<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr OptParam<T> opt(std::string_view key) {
  return {key};
}

template <class T>
using Decoded = std::expected<T, std::string>;

inline Decoded<shell::AppHandle> decode_param(const AppParam&, Context& ctx) { return ctx.app.handle(); }

inline Decoded<std::shared_ptr<shell::Window>> decode_param(const CallerParam&, Context& ctx) {
  if (!ctx.invocation.window) {
    return std::unexpected(not_a_window(ctx.invocation.label, ctx.invocation.command));
  }
  return ctx.invocation.window;
}

template <class T>
Decoded<std::shared_ptr<T>> decode_param(const StateParam<T>& p, Context& ctx) {
  auto value = ctx.app.try_state<T>();
  if (!value) return std::unexpected(state_not_managed(p.name, ctx.invocation.command));
  return value;
}

// The payload's value under `key`: null when the key is absent, an error text
// for a raw-bytes payload.
Decoded<const json::Value*> lookup(const Context& ctx, std::string_view key);

// An error text for a JSON payload that is not an object.
std::optional<std::string> check_payload(const Context& ctx);

template <class T>
Decoded<T> decode_param(const ArgParam<T>& p, Context& ctx) {
  auto found = lookup(ctx, p.key);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string& command = ctx.invocation.command;
  if (*found == nullptr) return std::unexpected(invalid_args(p.key, command, missing_key(command, p.key)));
  auto value = json_decode::decode<T>(**found);
  if (!value) return std::unexpected(invalid_args(p.key, command, value.error()));
  return value;
}

template <class T>
Decoded<std::optional<T>> decode_param(const OptParam<T>& p, Context& ctx) {
  auto found = lookup(ctx, p.key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) return std::optional<T>();
  auto value = json_decode::decode<std::optional<T>>(**found);
  if (!value) return std::unexpected(invalid_args(p.key, ctx.invocation.command, value.error()));
  return value;
}

namespace detail {

template <class... P, std::size_t... I>
Decoded<std::tuple<typename P::Out...>> decode_all(Context& ctx, const std::tuple<P...>& params,
                                                   std::index_sequence<I...>) {
  std::tuple<std::optional<typename P::Out>...> slots;
  std::optional<std::string> failure;
  (
      [&] {
        if (failure) return;
        auto value = decode_param(std::get<I>(params), ctx);
        if (value) {
          std::get<I>(slots).emplace(std::move(*value));
        } else {
          failure = std::move(value.error());
        }
      }(),
      ...);
  if (failure) return std::unexpected(std::move(*failure));
  return std::tuple<typename P::Out...>(std::move(*std::get<I>(slots))...);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class R>
void answer(const shell::Resolver& resolver, R&& result) {
  using D = std::decay_t<R>;
  if constexpr (IsExpected<D>::value) {
    if (!result) {
      resolver.reject(result.error().to_ipc_value());
    } else if constexpr (std::is_void_v<typename D::value_type>) {
      resolver.resolve(json::Value());
    } else {
      resolver.resolve(json_encode::encode(*result));
    }
  } else {
    resolver.resolve(json_encode::encode(result));
  }
}

}  // namespace detail

// Decodes the parameters, runs the body and answers.
using Runner = std::function<void(shell::App& app, shell::Invocation& invocation)>;

struct Command {
  std::string_view name;
  Class cls;
  Runner run;
};

template <class Body, class... P>
Command command(std::string_view name, Class cls, Body body, P... params) {
  Runner run = [body = std::move(body), params = std::make_tuple(params...)](shell::App& app,
                                                                             shell::Invocation& invocation) {
    // A broken body still answers its call, whatever it throws.
    try {
      Context ctx{app, invocation};
      if (auto refused = check_payload(ctx)) {
        invocation.resolver.reject(json::Value(std::move(*refused)));
        return;
      }
      auto decoded = detail::decode_all(ctx, params, std::index_sequence_for<P...>{});
      if (!decoded) {
        invocation.resolver.reject(json::Value(std::move(decoded.error())));
        return;
      }
      using R = decltype(std::apply(body, std::move(*decoded)));
      if constexpr (std::is_void_v<R>) {
        std::apply(body, std::move(*decoded));
        invocation.resolver.resolve(json::Value());
      } else {
        detail::answer(invocation.resolver, std::apply(body, std::move(*decoded)));
      }
    } catch (const std::exception& e) {
      invocation.resolver.reject(HostError::internal(e.what()).to_ipc_value());
    } catch (...) {
      invocation.resolver.reject(HostError::internal("the command failed").to_ipc_value());
    }
  };
  return Command{name, cls, std::move(run)};
}

// A command whose body is not built yet: decodes its parameters, then
// answers `internal` "not implemented".
template <class... P>
Command pending(std::string_view name, Class cls, P... params) {
  return command(
      name, cls,
      [](auto&&...) -> std::expected<void, HostError> {
        return std::unexpected(HostError::internal("not implemented"));
      },
      params...);
}

class Dispatcher {
 public:
  explicit Dispatcher(std::span<const Command> commands);

  // The invoke handler: false (the invocation released unanswered) for a name
  // that matches no command byte for byte.
  bool handle(shell::App& app, shell::Invocation&& invocation) const;
  const Command* find(std::string_view name) const;

 private:
  std::span<const Command> commands_;
  std::vector<std::pair<std::string_view, std::size_t>> sorted_;
};

// The 89 commands of the front end.
std::span<const Command> command_table();

// The invoke handler over command_table().
shell::InvokeHandler invoke_handler();

}  // namespace tervo::invoke
