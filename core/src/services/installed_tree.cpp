#include "core/src/services/installed_tree.h"

#include <sys/stat.h>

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

std::optional<fs::path> running_tree() {
  auto exe = restart::running_executable();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

const std::optional<Running>& running() {
  static const std::optional<Running> found = []() -> std::optional<Running> {
    auto tree = running_tree();
    if (!tree) return std::nullopt;
    auto product = read_product(*tree);
    if (!product) return std::nullopt;
    return Running{*tree, std::move(*product)};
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

}  // namespace tervo::installed_tree
