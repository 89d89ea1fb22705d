// The one error value of the storage operations and the IPC commands: a kind
// with a fixed wire code, and a message. Its display text is the message.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tervo::sqlite {
struct Error;
}

namespace tervo {

class HostError {
 public:
  enum class Kind {
    NotFound,
    InvalidArgument,
    InvalidState,
    Unavailable,
    Storage,
    Engine,
    ActionFailed,
    KeystrokeFailed,
    Internal,
  };

  HostError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static HostError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static HostError invalid_argument(std::string m) { return {Kind::InvalidArgument, std::move(m)}; }
  static HostError invalid_state(std::string m) { return {Kind::InvalidState, std::move(m)}; }
  static HostError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static HostError storage(std::string m) { return {Kind::Storage, std::move(m)}; }
  static HostError engine(std::string m) { return {Kind::Engine, std::move(m)}; }
  static HostError action_failed(std::string m) { return {Kind::ActionFailed, std::move(m)}; }
  static HostError keystroke_failed(std::string m) { return {Kind::KeystrokeFailed, std::move(m)}; }
  static HostError internal(std::string m) { return {Kind::Internal, std::move(m)}; }
  // Every SQLite failure: storage-error with SQLite's own text.
  static HostError from(const sqlite::Error& err);

  Kind kind() const { return kind_; }
  // The wire code: "not-found", "invalid-argument", ..., "internal".
  std::string_view code() const;
  const std::string& message() const { return message_; }

  friend bool operator==(const HostError&, const HostError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace tervo
