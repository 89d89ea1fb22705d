/*
 * Finds IPC commands by exact name and runs them, and supplies the payload access and error texts
 * used while their parameters are decoded. The dispatcher keeps a sorted index of names into the
 * command span, then runs the command at once or moves the invocation into a task on the async
 * runtime. The commands behind the span must outlive the dispatcher, because it copies neither
 * them nor their names.
 */
#include "core/src/ipc/invoke.h"

#include <algorithm>

#include "core/src/services/async_runtime.h"

namespace tervo::invoke {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed(std::string_view name, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", name, command);
}

std::string not_a_window(std::string_view label, std::string_view command) {
  return fmt::format("command {} needs the calling window, but web view `{}` is not a window", command, label);
}

std::string not_an_object(std::string_view command, const json::Value& payload) {
  return fmt::format("invalid args for command `{}`: {}", command, json_decode::invalid_type(payload, "a map"));
}

std::optional<std::string> check_payload(const Context& ctx) {
  const auto* value = std::get_if<json::Value>(&ctx.invocation.payload);
  // Raw bytes pass here and are refused only when a parameter is looked up, so a command that
  // reads no payload key still accepts them.
  if (value == nullptr || value->is_object()) return std::nullopt;
  return not_an_object(ctx.invocation.command, *value);
}

Decoded<const json::Value*> lookup(const Context& ctx, std::string_view key) {
  const auto& payload = ctx.invocation.payload;
  if (std::holds_alternative<shell::RawBytes>(payload)) {
    const std::string& command = ctx.invocation.command;
    return std::unexpected(invalid_args(key, command, bytes_payload(command, key)));
  }
  const json::Value& value = std::get<json::Value>(payload);
  if (!value.is_object()) return std::unexpected(not_an_object(ctx.invocation.command, value));
  return value.as_object().find(key);
}

Dispatcher::Dispatcher(std::span<const Command> commands) : commands_(commands) {
  sorted_.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) sorted_.emplace_back(commands[i].name, i);
  // Pairs are ordered by name and then by index, so of two equal names the one declared first is
  // found.
  std::sort(sorted_.begin(), sorted_.end());
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  // The search stops at the first name not below the one sought: "storage" would land on
  // "storage_get", hence the test for equality.
  if (it == sorted_.end() || it->first != name) return nullptr;
  return &commands_[it->second];
}

bool Dispatcher::handle(shell::App& app, shell::Invocation&& invocation) const {
  const Command* command = find(invocation.command);
  if (command == nullptr) return false;
  if (command->cls != Class::Async) {
    command->run(app, invocation);
    return true;
  }
  // Nothing is decoded here: the task takes the invocation whole.
  shell::Resolver resolver = invocation.resolver;
  // The resolver is copied beforehand because this capture moves the invocation away, and a
  // refused task must still be answered.
  auto task = [command, app = app.handle(), invocation = std::move(invocation)]() mutable {
    command->run(*app, invocation);
  };
  if (!async_runtime().spawn(std::move(task))) {
    resolver.reject(HostError::internal("the async runtime is shutting down").to_ipc_value());
  }
  return true;
}

shell::InvokeHandler invoke_handler() {
  // Copies of the handler share this one dispatcher and its index.
  auto dispatcher = std::make_shared<Dispatcher>(command_table());
  return [dispatcher](shell::App& app, shell::Invocation&& invocation) {
    return dispatcher->handle(app, std::move(invocation));
  };
}

}  // namespace tervo::invoke
