// A file system for SQLite that hands everything to the default one, with
// hooks on the reads and writes of the files a test watches. It is the
// default file system for as long as it lives (one at a time), so the
// connections opened meanwhile use it. Files have no memory mapping, so
// every read passes through the hook.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string_view>

namespace tervo::test {

struct VfsHooks {
  // Whether a file (its name as SQLite opens it, and its open flags) is
  // watched.
  std::function<bool(std::string_view name, int flags)> watch;
  // Before a read or a write of a watched file: another code than SQLITE_OK
  // fails it with that code. `size` is the file's size before a write.
  std::function<int(int amount)> on_read;
  std::function<int(int amount, sqlite3_int64 offset, sqlite3_int64 size)> on_write;
};

class WrappedVfs {
 public:
  explicit WrappedVfs(VfsHooks hooks);
  ~WrappedVfs();
  WrappedVfs(const WrappedVfs&) = delete;
  WrappedVfs& operator=(const WrappedVfs&) = delete;
};

}  // namespace tervo::test
