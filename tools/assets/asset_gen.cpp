/*
 * Turns a folder of built page files into the text of one C++ source. collect reads the folder
 * into a sorted list, and render_cpp walks that list: each file is compressed and written as a
 * byte array, while script hashes are taken from the uncompressed bytes, both of whole script
 * files and of the inline scripts found in HTML. Failures travel back as the error text of
 * std::expected, and nothing is written to disk here. The functions share no state, but the
 * hashing relies on libsodium having been started by the caller.
 */
#include "tools/assets/asset_gen.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <brotli/encode.h>
#include <fmt/format.h>

namespace tervo::asset_gen {

namespace fs = std::filesystem;

std::expected<std::vector<File>, std::string> collect(const fs::path& root) {
  std::error_code ec;
  // A missing path and a plain file both end here, since the error_code overload answers false
  // instead of throwing.
  if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    // symlink_status describes the link itself; status would follow it, and the test for links
    // below could never match.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected("cannot stat " + it->path().string() + ": " + ec.message());
    if (fs::is_symlink(status)) return std::unexpected("symbolic link in the page: " + it->path().string());
    // Folders are skipped as entries only; the iterator still descends into them.
    if (!fs::is_regular_file(status)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file sets the fail bit on bytes, not on in, so it is kept with empty content. A
    // file that could not be opened leaves in failed without end-of-file and is reported.
    if (!in && !in.eof()) return std::unexpected("cannot read " + it->path().string());
    // generic_string gives forward slashes on every platform: assets/a.js under the root becomes
    // "/assets/a.js".
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), std::move(bytes).str()});
  }
  // A failed open or step makes the iterator equal to end, so the loop simply stops; without this
  // check a partial listing would pass as complete.
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  // Directory order is unspecified. Sorting makes the same folder give the same indices, and so
  // the same source text.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The 32-byte digest takes 44 characters with padding, and the macro's length includes the
  // terminating NUL that the formatting below needs.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", b64);
}

namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 text pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, so the needle must be given in lower case.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = lower(text[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

// Whether a start tag's attribute text names a src attribute.
bool has_src(std::string_view attributes) {
  // Each hit must stand as a whole name. In data-src the "-" before it fails the first test, in
  // srcset the "s" after it fails the second, and the search goes on one character further.
  for (std::size_t at = find_ci(attributes, "src", 0); at != std::string_view::npos;
       at = find_ci(attributes, "src", at + 1)) {
    const bool starts = at == 0 || attributes[at - 1] == ' ' || attributes[at - 1] == '\t' ||
                        attributes[at - 1] == '\n' || attributes[at - 1] == '\r' || attributes[at - 1] == '\f';
    // Blanks may stand between the name and its "=", as in src = "x.js".
    std::size_t after = at + 3;
    while (after < attributes.size() && (attributes[after] == ' ' || attributes[after] == '\t')) ++after;
    const bool ends = after >= attributes.size() || attributes[after] == '=' || attributes[after] == ' ' ||
                      attributes[after] == '/' || attributes[after] == '>';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

// Traced on <script>a()</script>: open is 0, name_end and tag_end are both 7, close is 11, so the
// body is characters 8 to 10, "a()", and the scan resumes at 19.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = find_ci(html, "<script", pos);
    if (open == std::string_view::npos) break;
    const std::size_t name_end = open + 7;
    // The character after "<script" must end the tag name; otherwise it is a longer name such as
    // <scripts>, and the search continues behind it.
    if (name_end < html.size() && html[name_end] != '>' && html[name_end] != ' ' && html[name_end] != '\t' &&
        html[name_end] != '\n' && html[name_end] != '\r' && html[name_end] != '/') {
      pos = name_end;
      continue;
    }
    const std::size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_ci(html, "</script", tag_end + 1);
    // A script that is never closed runs to the end of the text, and its body is still returned.
    const std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    if (!has_src(html.substr(name_end, tag_end - name_end))) {
      // The body is kept byte for byte, white space included, because a hash of trimmed text would
      // not match.
      out.emplace_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    }
    if (close == std::string_view::npos) break;
    pos = close + 8;
  }
  return out;
}

std::expected<std::string, std::string> brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // size goes in as the capacity of out and comes back as the number of bytes written, to which
  // out is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

namespace {

// A C++ string literal of any bytes, in lines of adjacent literals. Octal
// escapes always take three digits, so a following digit is never read as
// part of one.
void literal(std::string& out, std::string_view bytes) {
  out += "\"";
  std::size_t column = 0;
  // Read as unsigned, bytes from 0x80 up stay positive in the range test and in the octal format.
  for (unsigned char c : bytes) {
    // Checked before a character is written, so an escape is never split between two literals; a
    // line may run to 103 columns when a four-column escape starts at 99.
    if (column >= 100) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
      ++column;
    } else {
      // The question mark lands here too, as \077, so the output can hold no trigraph; a line feed
      // becomes \012.
      out += fmt::format("\\{:03o}", c);
      column += 4;
    }
  }
  out += "\"";
}

std::string cpp_literal(std::string_view text) {
  std::string out;
  literal(out, text);
  return out;
}

}  // namespace

// The order of the parts matters: the kData and kPage arrays are written before the tables that
// name them. The index in kData is the file's place in the list, so both loops over files must see
// the same order.
std::expected<std::string, std::string> render_cpp(const std::vector<File>& files) {
  std::string out =
      "// Generated at build time from the front end's build output; not edited by hand.\n"
      "#include <array>\n#include <string_view>\n\n"
      "#include \"core/src/app/embedded_assets.h\"\n\n"
      "namespace tervo::embedded_assets {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    auto compressed = brotli_compress(file.bytes);
    if (!compressed) return std::unexpected(compressed.error() + " for " + file.key);
    out += fmt::format("constexpr char kData{}[] =\n    ", i);
    literal(out, *compressed);
    out += ";\n";
    const std::string_view key = file.key;
    if (key.ends_with(".js") || key.ends_with(".mjs")) script_hashes.push_back(sha256_source(file.bytes));
    if (key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(file.bytes)) hashes.push_back(sha256_source(script));
      // A page without inline scripts is recorded as well, with an empty list.
      pages.emplace_back(file.key, std::move(hashes));
    }
  }
  out += fmt::format("\nconstexpr std::array<shell::Asset, {}> kAssets{{{{\n", files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // sizeof less one drops only the literal's closing NUL and keeps zero bytes inside the data.
    // The last field is the uncompressed size: a first file /a.js of 20 bytes gives {"/a.js",
    // {kData0, sizeof(kData0) - 1}, 20}.
    out += fmt::format("    {{{}, {{kData{}, sizeof(kData{}) - 1}}, {}}},\n", cpp_literal(files[i].key), i, i,
                       files[i].bytes.size());
  }
  out += "}};\n\n";
  out += fmt::format("constexpr std::array<std::string_view, {}> kScriptHashes{{{{\n", script_hashes.size());
  for (const auto& hash : script_hashes) out += "    " + cpp_literal(hash) + ",\n";
  out += "}};\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // i counts pages here, not files, so an HTML file third in the list can still be kPage0.
    out += fmt::format("constexpr std::array<std::string_view, {}> kPage{}{{{{\n", pages[i].second.size(), i);
    for (const auto& hash : pages[i].second) out += "    " + cpp_literal(hash) + ",\n";
    out += "}};\n";
  }
  out += fmt::format("\nconstexpr std::array<shell::PageHashes, {}> kPages{{{{\n", pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += fmt::format("    {{{}, kPage{}}},\n", cpp_literal(pages[i].first), i);
  }
  out +=
      "}};\n\n}  // namespace\n\n"
      "const shell::AssetTable& table() {\n"
      "  static const shell::AssetTable kTable{kAssets, kScriptHashes, kPages};\n"
      "  return kTable;\n}\n\n}  // namespace tervo::embedded_assets\n";
  return out;
}

}  // namespace tervo::asset_gen
