// The embedded page's generator: reads the front end's build output, computes
// the script hashes of the content security policy and writes a C++ source
// holding every file compressed with Brotli.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::asset_gen {

struct File {
  std::string key;    // "/index.html", "/assets/index-1a2b3c4d.js"
  std::string bytes;  // as packaged
};

// Every regular file under `root`, keyed by its path from the root with a
// leading "/", sorted by key. Symbolic links are refused.
std::expected<std::vector<File>, std::string> collect(const std::filesystem::path& root);

// "'sha256-<standard Base64 of the SHA-256 digest>'".
std::string sha256_source(std::string_view bytes);

// The bodies of the inline scripts of an HTML text (script elements without a
// src attribute), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

std::expected<std::string, std::string> brotli_compress(std::string_view bytes);

// The C++ source of the table: tervo::embedded_assets::table().
std::expected<std::string, std::string> render_cpp(const std::vector<File>& files);

}  // namespace tervo::asset_gen
