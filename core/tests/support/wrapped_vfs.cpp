/*
 * Copies SQLite's default VFS, replaces its open and registers the copy as the default. Each
 * opened file becomes a File record with the real file object directly behind it in one block; the
 * methods table forwards to that object, and reads and writes ask the hooks first. The copy, the
 * pointer to the real VFS and the hooks are globals shared by all open files, set before
 * registration and put back by the destructor.
 */
#include "core/tests/support/wrapped_vfs.h"

#include <string_view>

namespace tervo::test {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs vfs;
VfsHooks hooks;

struct File {
  // Must stay the first member: SQLite passes a pointer to it, and file_of casts that to the whole
  // File.
  sqlite3_file base;
  sqlite3_file* real;
  bool watched;
};

File* file_of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return file_of(f)->real; }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  if (file_of(f)->watched && hooks.on_read) {
    if (const int rc = hooks.on_read(amount); rc != SQLITE_OK) return rc;
  }
  return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  if (file_of(f)->watched && hooks.on_write) {
    // Stays 0 if the size query fails without writing it, since its result is ignored.
    sqlite3_int64 size = 0;
    (void)real_of(f)->pMethods->xFileSize(real_of(f), &size);
    if (const int rc = hooks.on_write(amount, offset, size); rc != SQLITE_OK) return rc;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int drop) { return real_of(f)->pMethods->xShmUnmap(real_of(f), drop); }

// Version 2: shared memory for the write-ahead log, and no memory mapping.
const sqlite3_io_methods methods = {
    2,           &x_close,       &x_read,           &x_write,        &x_truncate,    &x_sync,   &x_file_size,
    &x_lock,     &x_unlock,      &x_check_reserved, &x_file_control, &x_sector_size, &x_device, &x_shm_map,
    &x_shm_lock, &x_shm_barrier, &x_shm_unmap,      nullptr,         nullptr};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = file_of(f);
  // The first byte past this File; szOsFile adds both sizes so that SQLite's block has room for
  // the two.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite calls xClose after a failed open when pMethods is set, so null keeps x_close from
    // running.
    file->base.pMethods = nullptr;
    return rc;
  }
  // SQLite passes a null name for temporary files; the hook then sees an empty one, as a
  // string_view must not be built from null.
  file->watched = hooks.watch && hooks.watch(name ? name : "", flags);
  file->base.pMethods = &methods;
  return SQLITE_OK;
}

}  // namespace

WrappedVfs::WrappedVfs(VfsHooks given) {
  hooks = std::move(given);
  real_vfs = sqlite3_vfs_find(nullptr);
  // The other entries, such as delete and access, stay the default's own and are called with this
  // copy.
  vfs = *real_vfs;
  vfs.zName = "tervo-wrapped";
  vfs.szOsFile = static_cast<int>(sizeof(File)) + real_vfs->szOsFile;
  vfs.xOpen = &x_open;
  vfs.pAppData = nullptr;
  sqlite3_vfs_register(&vfs, 1);
}

WrappedVfs::~WrappedVfs() {
  sqlite3_vfs_unregister(&vfs);
  // Unregistering the default VFS leaves an arbitrary one in its place, so the real one is made
  // the default explicitly.
  sqlite3_vfs_register(real_vfs, 1);
  hooks = {};
}

}  // namespace tervo::test
