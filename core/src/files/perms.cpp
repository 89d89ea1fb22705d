#include "core/src/files/perms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/util/path_text.h"
#include "core/src/util/utf8.h"

namespace tervo::perms {
namespace {

constexpr const char* kPermsLog = "tervo_lib::perms";

}  // namespace

void set_mode(const std::filesystem::path& path, unsigned mode) {
  // By name, refusing a link so that no target elsewhere changes, and without
  // opening the file for reading: closing such a descriptor would drop every
  // lock this process holds on the file, and SQLite keeps its locks on the
  // database and its shared-memory file while they are open.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return;
  const IoError err = IoError::last();
  LOG_WARN(kPermsLog, "perms: restrict failed for {}: {}", log::quote_value(log_name(path)),
           log::quote_value(err.message));
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir, Links links) {
  std::error_code ec;
  if (const auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError::from(ec));
  }
  const auto make = [&dir] { return ::mkdir(dir.c_str(), DIR_MODE) == 0 ? 0 : errno; };
  int e = make();
  // A link in the folder's place is unusable: it goes (its target is left
  // alone) and a folder of ours is made instead.
  if (e == EEXIST && links == Links::Refuse && no_follow::drop_linked_folder(dir)) e = make();
  if (e != 0) {
    const auto status =
        links == Links::Follow ? std::filesystem::status(dir, ec) : std::filesystem::symlink_status(dir, ec);
    if (e != EEXIST || !std::filesystem::is_directory(status)) {
      const bool linked = e == EEXIST && std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec));
      if (linked) LOG_WARN(kPermsLog, "files.linked-folder-refused dir={}", log::quote_value(log_name(dir)));
      return std::unexpected(IoError::from_errno(e == EEXIST ? (linked ? ELOOP : ENOTDIR) : e));
    }
  }
  if (links == Links::Follow) {
    if (::chmod(dir.c_str(), DIR_MODE) != 0) {
      const IoError err = IoError::last();
      LOG_WARN(kPermsLog, "perms: restrict failed for {}: {}", log::quote_value(log_name(dir)),
               log::quote_value(err.message));
    }
    return {};
  }
  set_mode(dir, DIR_MODE);
  return {};
}

std::string log_name(const std::filesystem::path& path) {
  return utf8::lossy(path_text::last_component(path.native()).value_or(""));
}

}  // namespace tervo::perms
