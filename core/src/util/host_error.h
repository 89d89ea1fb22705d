// The one error record of the IPC commands: a kind with a fixed wire code and
// a message. It leaves the core as the JSON object {"code": ..., "message": ...}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"

struct sqlite3;

namespace tervo {

class HostError {
 public:
  enum class Kind : std::uint8_t {
    NotFound,         // a referenced record or file is missing
    InvalidArgument,  // an argument breaks a limit or a validation rule
    InvalidState,     // not possible now, or not from the calling window
    Unavailable,      // a system facility refused the work
    Storage,          // every SQLite error, with SQLite's own text
    Engine,           // an engine text action of a chain failed (message: its id)
    ActionFailed,     // a host action or a pasteboard write failed
    KeystrokeFailed,  // the synthetic paste keystroke was not posted
    Internal,         // a broken precondition of the core or a shell failure
  };

  HostError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static HostError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
  static HostError invalid_argument(std::string message) { return {Kind::InvalidArgument, std::move(message)}; }
  static HostError invalid_state(std::string message) { return {Kind::InvalidState, std::move(message)}; }
  static HostError unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }
  static HostError storage(std::string message) { return {Kind::Storage, std::move(message)}; }
  static HostError engine(std::string message) { return {Kind::Engine, std::move(message)}; }
  static HostError action_failed(std::string message) { return {Kind::ActionFailed, std::move(message)}; }
  static HostError keystroke_failed(std::string message) { return {Kind::KeystrokeFailed, std::move(message)}; }
  static HostError internal(std::string message) { return {Kind::Internal, std::move(message)}; }

  // A storage error carrying SQLite's text: the connection's message when it
  // holds an error, else SQLite's description of the result code.
  static HostError from_sqlite(int result_code, sqlite3* db = nullptr);

  Kind kind() const { return kind_; }
  // The wire code: "not-found", "invalid-argument", ...
  std::string_view code() const;
  // Also the display form: the message alone, nothing added.
  const std::string& message() const { return message_; }

  // {"code": <wire code>, "message": <message>}, in that order.
  json::Value to_ipc_value() const;

  friend bool operator==(const HostError&, const HostError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

// Wire codes indexed by the kind's number.
inline constexpr std::array<std::string_view, 9> kHostErrorCodes = {
    "not-found",    "invalid-argument", "invalid-state",    "unavailable", "storage-error",
    "engine-error", "action-failed",    "keystroke-failed", "internal",
};

// Limits that command bodies check on their arguments.
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxActionIds = 32;
inline constexpr std::size_t kMaxDeleteIds = 10000;
inline constexpr std::size_t kMaxCollectionIds = 1000;

// Refuses a length over its maximum (the maximum itself passes) with
// invalid-argument "<name> length <actual> exceeds max <max>".
std::expected<void, HostError> check_length(std::string_view name, std::size_t actual, std::size_t max);

}  // namespace tervo

template <>
struct fmt::formatter<tervo::HostError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tervo::HostError& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
