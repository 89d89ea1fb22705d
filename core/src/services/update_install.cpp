#include "core/src/services/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/scope_guard.h"
#include "core/src/services/installed_tree.h"
#include "platform/common/private_files.h"

namespace tervo::update_install {
namespace {

namespace fs = std::filesystem;
using updater::UpdaterError;
constexpr const char* kUpdateInstallLog = "tervo_lib::updates";

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("the archive cannot be read");
}

// The entry's name as a path inside the tree, without a leading "./"; an
// empty path for the tree's own folder; none when the name may not be used.
std::optional<fs::path> inner_path(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::string_view text(name);
  if (text.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Reads the archive file through the archive reader in pieces.
struct FileSource {
  const updater::ArchiveFile* file = nullptr;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(256 * 1024);
};

la_ssize_t read_piece(archive* a, void* data, const void** out) {
  auto* source = static_cast<FileSource*>(data);
  const long n = source->file->read_at(source->offset, source->piece.data(), source->piece.size());
  if (n < 0) {
    archive_set_error(a, errno, "the archive cannot be read: %s", std::strerror(errno));
    return -1;
  }
  source->offset += static_cast<std::uint64_t>(n);
  *out = source->piece.data();
  return n;
}

// Writes the entry's data, whose apparent size is `declared`: every block
// must lie inside it, and holes at the end are kept as holes.
std::expected<void, std::string> write_file(archive* a, const fs::path& path, mode_t mode, std::uint64_t declared,
                                            const std::function<bool()>& late) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(path.filename().string() + ": " + std::strerror(errno));
  std::string failure;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      failure = archive_text(a);
      break;
    }
    if (late()) {
      failure = "the extraction took longer than allowed";
      break;
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) > declared || size > declared - offset) {
      failure = "the entry's data is larger than its size";
      break;
    }
    // Sparse entries give their blocks at offsets; plain ones in order.
    if (::lseek(fd, offset, SEEK_SET) < 0) {
      failure = std::strerror(errno);
      break;
    }
    const auto* p = static_cast<const char*>(block);
    std::size_t left = size;
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = std::strerror(errno);
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (!failure.empty()) break;
  }
  if (failure.empty() && ::ftruncate(fd, static_cast<off_t>(declared)) != 0) failure = std::strerror(errno);
  if (failure.empty() && ::fchmod(fd, mode) != 0) failure = std::strerror(errno);
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return {};
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// A reader of the gzip-compressed tar in the file, opened over `source`.
std::expected<ArchiveReader, std::string> open_reader(FileSource& source) {
  ArchiveReader a(archive_read_new());
  if (!a) return std::unexpected(std::string("the archive reader could not be made"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &source, nullptr, &read_piece, nullptr) != ARCHIVE_OK) {
    return std::unexpected(archive_text(a.get()));
  }
  return a;
}

// Whether the extracted tree `fresh` is a release this installation may
// put in place: the program as a regular file and a product file naming the
// expected version (any when empty); the reason when not.
std::expected<void, std::string> check_release(const fs::path& fresh, const std::string& executable_name,
                                               const std::string& expected_version) {
  if (!is_plain_file(fresh / executable_name)) {
    return std::unexpected("the release holds no \"" + executable_name + "\"");
  }
  const auto product = installed_tree::read_product(fresh);
  if (!product) return std::unexpected(std::string("the release holds no product file"));
  if (!expected_version.empty() && product->version != expected_version) {
    return std::unexpected("the release holds version " + product->version + " instead of " + expected_version);
  }
  return {};
}

// Makes the new tree `fresh` the current one where the file system cannot
// exchange two folders: a new link to its program beside the command link
// `link` is renamed over it, in one step. On failure the command link is
// untouched and the new link gone; the reason is returned.
std::expected<void, std::string> switch_command_link(const fs::path& link, const fs::path& fresh,
                                                     const std::string& executable_name,
                                                     const std::function<void(std::string_view)>& step) {
  std::error_code ec;
  fs::path target;
  if (const fs::path commands = fs::canonical(link.parent_path(), ec); !ec) {
    target = fs::relative(fresh / executable_name, commands, ec);
  }
  const fs::path new_link =
      link.parent_path() / (std::string(installed_tree::kLinkPrefix) +
                            fresh.filename().string().substr(installed_tree::kStagingPrefix.size()));
  ::unlink(new_link.c_str());
  if (ec || target.empty() || ::symlink(target.c_str(), new_link.c_str()) != 0) {
    return std::unexpected("the new command link cannot be made: " + (ec ? ec.message() : std::strerror(errno)));
  }
  step("link-made");
  if (::rename(new_link.c_str(), link.c_str()) != 0) {
    const std::string text = std::strerror(errno);
    ::unlink(new_link.c_str());
    return std::unexpected("the command link cannot be switched: " + text);
  }
  return {};
}

}  // namespace

std::expected<installed_tree::Product, std::string> read_release_product(const updater::ArchiveFile& file) {
  FileSource source{&file};
  auto a = open_reader(source);
  if (!a) return std::unexpected(a.error());
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a->get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_text(a->get()));
    const auto inner = inner_path(archive_entry_pathname(entry));
    if (!inner || inner->string() != installed_tree::kProductFile || archive_entry_filetype(entry) != AE_IFREG)
      continue;
    const auto size = archive_entry_size(entry);
    if (size < 0 || static_cast<std::uint64_t>(size) > installed_tree::kMaxProductBytes) {
      return std::unexpected(std::string("the release's product file is too large"));
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (archive_read_data(a->get(), text.data(), text.size()) != static_cast<la_ssize_t>(text.size())) {
      return std::unexpected(archive_text(a->get()));
    }
    auto product = installed_tree::parse_product(text);
    if (!product) return std::unexpected(std::string("the release's product file is not ours"));
    return std::move(*product);
  }
  return std::unexpected(std::string("the release holds no product file"));
}

std::expected<void, std::string> extract(const updater::ArchiveFile& file, const fs::path& dest, const Limits& limits) {
  FileSource source{&file};
  auto reader = open_reader(source);
  if (!reader) return std::unexpected(reader.error());
  const ArchiveReader& a = *reader;
  const auto late = [&limits] {
    return limits.deadline != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() > limits.deadline;
  };
  std::uint64_t budget = limits.max_bytes;
  std::uint64_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_text(a.get()));
    if (++entries > limits.max_entries) return std::unexpected(std::string("the archive holds too many entries"));
    if (late()) return std::unexpected(std::string("the extraction took longer than allowed"));
    const char* name = archive_entry_pathname(entry);
    auto inner = inner_path(name);
    if (!inner) return std::unexpected("refused entry name: " + std::string(name ? name : ""));
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
      return std::unexpected("refused link: " + inner->string());
    }
    const auto type = archive_entry_filetype(entry);
    const fs::path target = dest / *inner;
    if (type == AE_IFDIR) {
      if (inner->empty()) continue;
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(inner->string() + ": " + ec.message());
      ::chmod(target.c_str(), 0755);
      continue;
    }
    if (type != AE_IFREG) return std::unexpected("refused entry type: " + inner->string());
    if (inner->empty()) return std::unexpected(std::string("refused entry name: ") + name);
    if (inner->has_parent_path()) {
      std::error_code ec;
      fs::create_directories(dest / inner->parent_path(), ec);
      if (ec) return std::unexpected(inner->string() + ": " + ec.message());
    }
    // The apparent size, holes included, is what the file takes once
    // written out; it counts before anything of it is written.
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
      return std::unexpected("entry without a size: " + inner->string());
    }
    const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (declared > budget) return std::unexpected(std::string("the archive's files are larger than allowed"));
    budget -= declared;
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    if (auto written = write_file(a.get(), target, mode, declared, late); !written) {
      return std::unexpected(inner->string() + ": " + written.error());
    }
  }
  return {};
}

std::expected<void, UpdaterError> install_tree(const updater::ArchiveFile& archive, const fs::path& root,
                                               const std::string& executable_name, const InstallOptions& options) {
  auto step = [&](std::string_view name) {
    if (options.steps.after) options.steps.after(name);
  };
  auto exchange = [&](const fs::path& a, const fs::path& b) {
    if (options.steps.exchange) return options.steps.exchange(a, b);
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  };
  auto fail = [](UpdaterError::Kind kind, std::string text) {
    return std::unexpected(UpdaterError{kind, false, false, std::move(text)});
  };
  std::error_code ec;
  const fs::path tree_root = fs::weakly_canonical(root, ec);
  if (ec || root.empty() || !fs::is_directory(tree_root)) {
    return fail(UpdaterError::Kind::Install, "the installed tree is missing");
  }
  if (!installed_tree::read_product(tree_root) || !is_plain_file(tree_root / executable_name)) {
    return fail(UpdaterError::Kind::Install, "the program does not run from an installed tree");
  }
  // The command link is switched only while it names this tree's program.
  std::optional<fs::path> link;
  if (!options.command_link.empty() && installed_tree::links_to(options.command_link, tree_root / executable_name)) {
    link = options.command_link;
  }
  if (options.stale_before != std::chrono::system_clock::time_point{}) {
    if (const auto removed = installed_tree::remove_stale(tree_root, link, options.stale_before); removed > 0) {
      LOG_INFO(kUpdateInstallLog, "updates.install.stale-removed count={}", removed);
    }
  }
  auto staging = platform::make_private_folder(tree_root.parent_path(), installed_tree::kStagingPrefix);
  if (!staging) {
    return fail(UpdaterError::Kind::TempDir, "the extraction folder cannot be made: " + staging.error().message);
  }
  // The new tree itself: extracted here, and where no exchange is possible,
  // run from here. Marked as ours before anything else, and in use by this
  // installation until it ends; removed (still in use) on every failure.
  const fs::path fresh = std::move(*staging);
  std::optional<installed_tree::TreeLock> in_use;
  ScopeGuard remove_fresh([&] {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
  });
  if (installed_tree::mark(fresh)) in_use = installed_tree::lock_tree(fresh, false);
  if (!in_use) {
    return fail(UpdaterError::Kind::TempDir,
                std::string("the extraction folder cannot be marked: ") + std::strerror(errno));
  }
  step("staging-made");
  ::chmod(fresh.c_str(), 0755);
  if (auto extracted = extract(archive, fresh, options.limits); !extracted) {
    return fail(UpdaterError::Kind::Archive, extracted.error());
  }
  step("extracted");
  if (auto checked = check_release(fresh, executable_name, options.expected_version); !checked) {
    return fail(UpdaterError::Kind::Archive, checked.error());
  }
  // The old tree lands in the staging folder: marked first, so that a later
  // start removes it once no copy runs from it.
  if (!installed_tree::mark(tree_root)) {
    LOG_WARN(kUpdateInstallLog, "updates.install.old-tree-unmarked: {}", std::strerror(errno));
  }
  if (exchange(fresh, tree_root) == 0) {
    remove_fresh.dismiss();
    step("exchanged");
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return fail(UpdaterError::Kind::Install,
                std::string("the new tree cannot be put in place: ") + std::strerror(errno));
  }
  // A file system without exchange: the command link is switched to the new
  // tree. The old tree stays until the new version starts.
  if (!link) {
    return fail(UpdaterError::Kind::Install,
                "the file system cannot replace the tree in one step and no command link names the program");
  }
  if (auto switched = switch_command_link(*link, fresh, executable_name, step); !switched) {
    return fail(UpdaterError::Kind::Install, switched.error());
  }
  remove_fresh.dismiss();
  step("switched");
  return {};
}

}  // namespace tervo::update_install
