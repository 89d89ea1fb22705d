// The installed tree: the folder `cmake --install` fills with the program,
// its helper programs and `product.json`, which names the product, its
// version, its release host and the key that verifies its updates. A
// program that finds that file beside itself runs from an installed tree
// and may update it; one that does not (a build folder) never updates.
//
// An update extracts the release into a staging folder beside the tree and
// exchanges the two folders, so the old tree ends up in the staging folder;
// where the file system cannot exchange two folders, the new tree stays in
// its staging folder and the prefix's command link ("<prefix>/bin/tervo") is
// switched to it. Every staging folder holds a mark file from the moment it
// is made, and so does an old tree before it is exchanged away; later starts
// and installations remove marked staging folders (and the first tree once
// the command link names another) that no running copy uses. Each copy holds
// a shared lock on its tree's lock file while it runs, and an installation on
// the staging folder it fills; the sweep removes a folder only while it holds
// the exclusive lock. A folder without the mark is never removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervo::installed_tree {

inline constexpr std::string_view kProductFile = "product.json";
inline constexpr std::string_view kProductName = "tervo";

struct Product {
  std::string version;       // semantic version
  std::string release_host;  // host[:port] of the release manifest and notice feed
  std::string update_key;    // Base64 of the minisign public key file's text; empty: none
};

// The tree's product file: {"name": "tervo", "version", "releaseHost",
// "updateKey"}; none when it is missing, unreadable or not ours.
std::optional<Product> read_product(const std::filesystem::path& tree);
// The same from the file's text.
std::optional<Product> parse_product(std::string_view text);
inline constexpr std::size_t kMaxProductBytes = 64 * 1024;

// The running program's tree (the folder of its executable), product and
// command link, read once; none from a build folder.
struct Running {
  std::filesystem::path tree;
  Product product;
  std::optional<std::filesystem::path> command_link;
};
const std::optional<Running>& running();

// The program's version: the installed tree's, else the one it was built
// with.
std::string running_version(std::string_view built);

// The host of the release manifest and the notice feed when the installed
// tree names none, or from a build folder.
inline constexpr std::string_view kBuiltReleaseHost = "releases.tervo.app";
// The running tree's release host, else kBuiltReleaseHost.
std::string release_host();

// The folders an installation extracts to, beside the tree:
// "<parent>/.tervo-update-XXXXXX"; the one the command link names is a tree.
inline constexpr std::string_view kStagingPrefix = ".tervo-update-";
// The new links made beside the command link before one replaces it.
inline constexpr std::string_view kLinkPrefix = ".tervo-link-";

// The mark an installation leaves in every folder it makes beside the tree,
// and in the tree it exchanges away: a regular file of the user's holding
// kMarkText.
inline constexpr std::string_view kMarkFile = ".tervo-installation";
inline constexpr std::string_view kMarkText =
    "Made by a Tervo update: removed once no copy of Tervo runs from this folder.\n";
// Writes the mark into `folder`; true when the folder holds it afterwards.
bool mark(const std::filesystem::path& folder);
bool is_marked(const std::filesystem::path& folder);

// The file in a tree whose lock tells who uses the tree: a shared lock for
// each running copy and installation, the exclusive one for the sweep.
inline constexpr std::string_view kLockFile = ".tervo-lock";

// A lock on a tree's lock file, released when the last copy goes.
class TreeLock {
 public:
  TreeLock() = default;
  bool held() const { return fd_ != nullptr; }

 private:
  friend std::optional<TreeLock> lock_tree(const std::filesystem::path& tree, bool exclusive);
  struct Fd {
    int fd = -1;
    ~Fd();
  };
  std::shared_ptr<Fd> fd_;
};
// Takes the tree's lock without waiting, making the lock file when it is
// missing and can be made: shared for a user of the tree, exclusive for the
// sweep. None when it cannot be had (an exclusive one while anyone uses the
// tree, a shared one while the sweep removes it) or the file cannot be
// opened.
std::optional<TreeLock> lock_tree(const std::filesystem::path& tree, bool exclusive);

// Holds a shared lock on the running program's tree for the rest of the
// process's life; nothing from a build folder. The lock's descriptor is not
// inherited by programs started later.
void hold_running_tree();

// Whether `link` is a symbolic link to `program` (the same file).
bool links_to(const std::filesystem::path& link, const std::filesystem::path& program);

// The prefix's link to the program, "<tree>/../../bin/<executable>", when it
// is a symbolic link to the tree's executable.
std::optional<std::filesystem::path> command_link(const std::filesystem::path& tree,
                                                  const std::string& executable_name);

// When this program started; what an installation that did not finish left
// before then belongs to no running installation.
std::chrono::system_clock::time_point started();

// Removes what earlier installations left beside the running tree `tree` and
// its command link, when made before `before` and owned by this user: marked
// staging folders (a killed extraction, an old tree exchanged away, a tree the
// command link switched away from), the first installed tree once the command
// link names another, and new links of switches that did not finish. A folder
// is removed only under its exclusive lock, so never while a copy runs from it
// or an installation fills it; the running tree and the tree the command link
// names are kept. How many were removed.
std::size_t remove_stale(const std::filesystem::path& tree, const std::optional<std::filesystem::path>& command_link,
                         std::chrono::system_clock::time_point before);

}  // namespace tervo::installed_tree
