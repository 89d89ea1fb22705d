/*
 * Turns an error kind into its fixed wire code, and wraps a SQLite failure as a storage error that
 * keeps SQLite's message.
 */
#include "core/src/error.h"

#include "core/src/sqlite.h"

namespace tervo {

HostError HostError::from(const sqlite::Error& err) { return storage(err.message); }

std::string_view HostError::code() const {
  switch (kind_) {
    case Kind::NotFound: return "not-found";
    case Kind::InvalidArgument: return "invalid-argument";
    case Kind::InvalidState: return "invalid-state";
    case Kind::Unavailable: return "unavailable";
    case Kind::Storage: return "storage-error";
    case Kind::Engine: return "engine-error";
    case Kind::ActionFailed: return "action-failed";
    case Kind::KeystrokeFailed: return "keystroke-failed";
    case Kind::Internal: return "internal";
  }
  // Reached only when kind_ holds no listed enumerator, such as a value cast from an integer.
  return "internal";
}

}  // namespace tervo
