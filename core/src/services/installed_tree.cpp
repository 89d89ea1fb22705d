#include "core/src/services/installed_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "core/src/services/restart.h"
#include "core/src/util/semver.h"

namespace tervo::installed_tree {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxProductBytes = 64 * 1024;

// Taken as the program's image starts (a restart into an update starts it
// anew in the same process).
const std::chrono::system_clock::time_point g_started = std::chrono::system_clock::now();

std::optional<std::string> text_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

std::optional<Product> read_product(const fs::path& tree) {
  const fs::path file = tree / kProductFile;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxProductBytes)) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::Reject;
  auto doc = json::parse(text.str(), options);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Object& o = doc->as_object();
  if (text_member(o, "name") != std::string(kProductName)) return std::nullopt;
  Product product;
  auto version = text_member(o, "version");
  if (!version || !semver::parse(*version)) return std::nullopt;
  product.version = *version;
  product.release_host = text_member(o, "releaseHost").value_or("");
  product.update_key = text_member(o, "updateKey").value_or("");
  return product;
}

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

fs::path previous_tree(const fs::path& tree) {
  return tree.parent_path() / ("." + tree.filename().string() + ".previous");
}

bool remove_previous(const fs::path& tree) {
  const fs::path old = previous_tree(tree);
  struct stat st {};
  if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !read_product(old)) return false;
  std::error_code ec;
  fs::remove_all(old, ec);
  return !ec;
}

bool links_to(const fs::path& link, const fs::path& program) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::error_code ec;
  return fs::equivalent(link, program, ec) && !ec;
}

std::optional<fs::path> command_link(const fs::path& tree, const std::string& executable_name) {
  if (tree.empty() || executable_name.empty()) return std::nullopt;
  const fs::path link = tree.parent_path().parent_path() / "bin" / executable_name;
  if (!links_to(link, tree / executable_name)) return std::nullopt;
  return link;
}

std::chrono::system_clock::time_point started() { return g_started; }

std::size_t remove_stale(const fs::path& tree, const std::optional<fs::path>& link,
                         std::chrono::system_clock::time_point before) {
  std::error_code ec;
  const fs::path running = fs::weakly_canonical(tree, ec);
  if (ec || running.empty()) return 0;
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
    if (failed || canonical == running || canonical == live) continue;
    if (first_tree && !read_product(path)) continue;
    remove(path);
  }
  if (link) {
    for (auto it = fs::directory_iterator(link->parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().filename().string().starts_with(kLinkPrefix) && left_behind(it->path(), false)) {
        remove(it->path());
      }
    }
  }
  return removed;
}

}  // namespace tervo::installed_tree
