// The installed tree: the folder `cmake --install` fills with the program,
// its helper programs and `product.json`, which names the product, its
// version, its release host and the key that verifies its updates. A
// program that finds that file beside itself runs from an installed tree
// and may update it; one that does not (a build folder) never updates.
//
// An update exchanges the whole tree for the release's and keeps the old one
// beside it, hidden, until the new version starts and removes it. Where the
// file system cannot exchange two folders, the new tree stays beside the old
// one, in the folder it was extracted to, and the prefix's command link
// ("<prefix>/bin/tervo") is switched to it; the new version then removes
// the trees no link names any more.
#pragma once

#include <chrono>
#include <filesystem>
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

// Where an update keeps the tree it replaced: "<parent>/.<name>.previous".
std::filesystem::path previous_tree(const std::filesystem::path& tree);

// Removes the tree an update replaced, once the new one runs. Only a folder
// that holds a product file of ours is removed. Whether one was removed.
bool remove_previous(const std::filesystem::path& tree);

// The folders an installation extracts to, beside the tree:
// "<parent>/.tervo-update-XXXXXX"; the one the command link names is a tree.
inline constexpr std::string_view kStagingPrefix = ".tervo-update-";
// The new links made beside the command link before one replaces it.
inline constexpr std::string_view kLinkPrefix = ".tervo-link-";

// Whether `link` is a symbolic link to `program` (the same file).
bool links_to(const std::filesystem::path& link, const std::filesystem::path& program);

// The prefix's link to the program, "<tree>/../../bin/<executable>", when it
// is a symbolic link to the tree's executable.
std::optional<std::filesystem::path> command_link(const std::filesystem::path& tree,
                                                  const std::string& executable_name);

// When this program started; what an installation that did not finish left
// before then belongs to no running installation.
std::chrono::system_clock::time_point started();

// Removes what installations that did not finish left beside the running
// tree `tree` and its command link: staging folders and new links made
// before `before` and owned by this user, and the trees the command link no
// longer names (a staging folder it switched away from, or the first
// installed tree). The running tree and the tree the command link names are
// kept. How many were removed.
std::size_t remove_stale(const std::filesystem::path& tree, const std::optional<std::filesystem::path>& command_link,
                         std::chrono::system_clock::time_point before);

}  // namespace tervo::installed_tree
