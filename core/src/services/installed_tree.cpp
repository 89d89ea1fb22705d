/*
 * Finds the tree the running executable sits in, and marks, locks and sweeps the folders beside
 * it. running() reads the product file once through read_product and parse_product, and the
 * version, release host and tree lock all build on that cached result. mark() and lock_tree()
 * leave the evidence that remove_stale() asks for before it deletes a folder: the right owner and
 * age, a mark or product file, and an exclusive lock. A running copy holds its shared lock only
 * once hold_running_tree() has been called.
 */
#include "core/src/services/installed_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "core/src/services/restart.h"
#include "core/src/util/semver.h"

namespace tervo::installed_tree {

namespace fs = std::filesystem;

namespace {

// Taken as the program's image starts (a restart into an update starts it
// anew in the same process).
const std::chrono::system_clock::time_point g_started = std::chrono::system_clock::now();

// A missing member and one of another type look the same to the caller.
std::optional<std::string> text_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

std::optional<Product> read_product(const fs::path& tree) {
  const fs::path file = tree / kProductFile;
  struct stat st {};
  // lstat does not follow links, so a product file that is a symbolic link is refused, as is one
  // above the size limit; a file of exactly 64 KiB passes.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxProductBytes)) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_product(text.str());
}

// Name and version are required, and the version must parse as a semantic version. The release
// host and update key may be absent and then become empty, which callers read as "none".
std::optional<Product> parse_product(std::string_view text) {
  json::ParseOptions options;
  // A repeated key fails the whole document, so no value depends on which of two entries wins.
  options.duplicates = json::DuplicateKeys::Reject;
  auto doc = json::parse(text, options);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Object& o = doc->as_object();
  // An absent name compares unequal too, so this one test covers both a missing and a foreign
  // name.
  if (text_member(o, "name") != std::string(kProductName)) return std::nullopt;
  Product product;
  auto version = text_member(o, "version");
  if (!version || !semver::parse(*version)) return std::nullopt;
  product.version = *version;
  product.release_host = text_member(o, "releaseHost").value_or("");
  product.update_key = text_member(o, "updateKey").value_or("");
  return product;
}

// The first call decides for the rest of the process, even when it finds nothing. A product file
// exchanged later by an update is not seen, so the version reported stays that of the tree as
// first read.
const std::optional<Running>& running() {
  static const std::optional<Running> found = []() -> std::optional<Running> {
    auto exe = restart::running_executable();
    if (!exe) return std::nullopt;
    const fs::path tree = exe->parent_path();
    auto product = read_product(tree);
    if (!product) return std::nullopt;
    return Running{tree, std::move(*product), command_link(tree, exe->filename().string())};
  }();
  return found;
}

std::string running_version(std::string_view built) {
  if (const auto& here = running()) return here->product.version;
  return std::string(built);
}

std::string release_host() {
  if (const auto& here = running(); here && !here->product.release_host.empty()) return here->product.release_host;
  return std::string(kBuiltReleaseHost);
}

bool mark(const fs::path& folder) {
  const fs::path file = folder / kMarkFile;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // O_EXCL refuses whatever already has this name; that still counts as success when it is a
  // complete mark of this user's.
  if (fd < 0) return errno == EEXIST && is_marked(folder);
  const bool written = ::write(fd, kMarkText.data(), kMarkText.size()) == static_cast<ssize_t>(kMarkText.size());
  // close() stands first so that it runs even after a failed write. A short write returns false
  // and leaves a file that is_marked() rejects by its size.
  return ::close(fd) == 0 && written;
}

bool is_marked(const fs::path& folder) {
  const fs::path file = folder / kMarkFile;
  struct stat st {};
  // The exact size is required here, so the single read below covers the whole file and trailing
  // text cannot go unnoticed.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size != static_cast<off_t>(kMarkText.size())) {
    return false;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(kMarkText.size(), '\0');
  const bool read = ::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return read && text == kMarkText;
}

// Closing the descriptor releases the flock. Copies of a TreeLock share one Fd, so this happens
// when the last of them goes.
TreeLock::Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

std::optional<TreeLock> lock_tree(const fs::path& tree, bool exclusive) {
  const fs::path file = tree / kLockFile;
  // Read and write where it can be (an exclusive lock on a network file
  // system needs a file open for writing); read-only in a tree the user
  // cannot write, which then is not the user's to remove either.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The descriptor gets its owner before the lock is tried, so the failing return below closes it.
  auto held = std::make_shared<TreeLock::Fd>();
  held->fd = fd;
  int r = 0;
  do {
    // A flock belongs to the opened file, not to the process: a second lock_tree() call in this
    // process conflicts with the first just as another program's would.
    r = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  TreeLock lock;
  lock.fd_ = std::move(held);
  return lock;
}

void hold_running_tree() {
  static std::optional<TreeLock> held;
  static std::once_flag once;
  std::call_once(once, [] {
    if (const auto& here = running()) held = lock_tree(here->tree, false);
  });
}

// The lstat is needed because fs::equivalent follows links and would also accept the program
// itself or a hard link to it. A dangling link makes it report an error, which gives false.
bool links_to(const fs::path& link, const fs::path& program) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::error_code ec;
  return fs::equivalent(link, program, ec) && !ec;
}

std::optional<fs::path> command_link(const fs::path& tree, const std::string& executable_name) {
  if (tree.empty() || executable_name.empty()) return std::nullopt;
  // For the tree /usr/local/lib/tervo, two steps up give /usr/local, and the link looked for is
  // /usr/local/bin/tervo.
  const fs::path link = tree.parent_path().parent_path() / "bin" / executable_name;
  if (!links_to(link, tree / executable_name)) return std::nullopt;
  return link;
}

std::chrono::system_clock::time_point started() { return g_started; }

std::size_t remove_stale(const fs::path& tree, const std::optional<fs::path>& link,
                         std::chrono::system_clock::time_point before) {
  std::error_code ec;
  // Resolved so that it compares equal to the resolved candidates below. If that fails, nothing is
  // removed, since the running tree could not be recognised.
  const fs::path running = fs::weakly_canonical(tree, ec);
  if (ec || running.empty()) return 0;
  // The tree the command link leads to, which differs from the running one after a switch. It
  // stays unset when there is no link or it dangles, and then the first tree is not a candidate at
  // all.
  std::optional<fs::path> live;
  if (link) {
    const fs::path program = fs::canonical(*link, ec);
    if (!ec) live = program.parent_path();
  }
  const uid_t me = ::geteuid();
  // Ours, and made before `before`: no installation running now made it.
  auto left_behind = [&](const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISLNK(st.st_mode)) return false;
    // The age is the entry's own modification time; one equal to `before` counts as too new.
    const auto made =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return made < before;
  };
  std::size_t removed = 0;
  auto remove = [&](const fs::path& path) {
    std::error_code failed;
    fs::remove_all(path, failed);
    if (!failed) ++removed;
  };
  // An error while listing ends the loop and leaves the remaining entries for a later sweep.
  for (auto it = fs::directory_iterator(running.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const bool staging = name.starts_with(kStagingPrefix);
    // The tree `cmake --install` made, once the link names another one.
    const bool first_tree = name == kProductName && live;
    if (!staging && !first_tree) continue;
    if (!left_behind(path, true)) continue;
    std::error_code failed;
    const fs::path canonical = fs::weakly_canonical(path, failed);
    // While `live` is unset, the last comparison is simply false.
    if (failed || canonical == running || canonical == live) continue;
    // A staging folder must carry the mark, while the first tree, known by its plain name, must
    // hold a valid product file.
    if (staging ? !is_marked(path) : !read_product(path)) continue;
    // Held while the folder goes: a copy that starts from it meanwhile
    // finds it taken.
    const auto claimed = lock_tree(path, true);
    // No lock means that a copy or an installation uses the folder, so it stays. `claimed` lives
    // to the end of this pass and so covers the removal.
    if (!claimed) continue;
    remove(path);
  }
  if (link) {
    for (auto it = fs::directory_iterator(link->parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      // Only symbolic links get through left_behind() here, and remove_all on a link deletes the
      // link, not the folder it leads to.
      if (it->path().filename().string().starts_with(kLinkPrefix) && left_behind(it->path(), false)) {
        remove(it->path());
      }
    }
  }
  return removed;
}

}  // namespace tervo::installed_tree
