// The installed tree: the folder `cmake --install` fills with the program,
// its helper programs and `product.json`, which names the product, its
// version, its release host and the key that verifies its updates. A
// program that finds that file beside itself runs from an installed tree
// and may update it; one that does not (a build folder) never updates.
//
// An update exchanges the whole tree for the release's and keeps the old one
// beside it, hidden, until the new version starts and removes it.
#pragma once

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

// The folder of the running executable.
std::optional<std::filesystem::path> running_tree();

// The running program's tree and product, read once; none from a build
// folder.
struct Running {
  std::filesystem::path tree;
  Product product;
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

}  // namespace tervo::installed_tree
