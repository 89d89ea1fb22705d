/*
 * Checks the generator against small inputs with known results. The tests of collect work on a
 * real temporary folder made by the fixture, the others in memory. Compression is checked through
 * the shell's own decoder, which ties the generator to the code that reads its table. Tests that
 * need hashes start libsodium themselves, so each can run alone.
 */
#include "tools/assets/asset_gen.h"

#include <sodium.h>

#include <fstream>

#include <gtest/gtest.h>

#include "shell/include/context.h"

namespace tervo::asset_gen {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named by process id and test name so that parallel runs do not
// meet.
class AssetGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    root = fs::temp_directory_path() / ("tervo-assets-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run under the same name would show up in the listing.
    fs::remove_all(root);
    fs::create_directories(root / "assets" / "deep");
  }
  void TearDown() override { fs::remove_all(root); }
  // The stream is a temporary, so the file is closed before write returns. The parent folder must
  // exist already.
  void write(const std::string& rel, const std::string& bytes) { std::ofstream(root / rel, std::ios::binary) << bytes; }
  fs::path root;
};

TEST_F(AssetGenTest, CollectsEveryFileKeyedFromTheRootInKeyOrder) {
  write("index.html", "<!doctype html>");
  write("assets/index-1a2b3c4d.js", "console.log(1)");
  write("assets/index-9f8e7d6c.css", "body{}");
  // The explicit length keeps the leading NUL; from the pointer alone the string would be empty.
  write("assets/deep/grammar-00aa11bb.js", std::string("\0\1\2", 3));
  auto files = collect(root);
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  // Keys compare as whole strings, so "/assets/deep/..." precedes "/assets/index-..." and
  // "/index.html" comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/deep/grammar-00aa11bb.js", "/assets/index-1a2b3c4d.js",
                                            "/assets/index-9f8e7d6c.css", "/index.html"}));
  EXPECT_EQ((*files)[0].bytes, std::string("\0\1\2", 3));
}

TEST_F(AssetGenTest, RefusesSymbolicLinksAndMissingFolders) {
  write("index.html", "x");
  // The target need not exist, since collect looks at the link and not at what it points to.
  fs::create_symlink("/etc/hostname", root / "assets" / "link.js");
  auto files = collect(root);
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(collect(root / "missing").has_value());
}

TEST(AssetHashTest, Sha256SourceIsTheQuotedBase64Digest) {
  ASSERT_GE(sodium_init(), 0);
  const std::string empty = sha256_source("");
  EXPECT_EQ(empty, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 44 characters of Base64, 8 for the opening quote and "sha256-", and 1 for the closing quote.
  EXPECT_EQ(empty.size(), 53u);
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(AssetHashTest, InlineScriptsAreThoseWithoutSource) {
  struct Case {
    std::string html;
    std::vector<std::string> scripts;
  };
  // An empty list means no inline script was found. The cases include upper-case tags, an unquoted
  // value, a name that merely ends in src, a longer tag name and a script without an end tag.
  const Case cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index-1.js"></script>)", {}},
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=module>b()</SCRIPT><script src=x.js></script>", {"b()"}},
      {R"(<script data-src="y">c()</script>)", {"c()"}},
      {"<scripts>not one</scripts>", {}},
      {"<p>no script</p>", {}},
      {"<script>unclosed", {"unclosed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(AssetCompressTest, BrotliRoundTripsThroughTheTableDecoder) {
  std::string plain;
  for (int i = 0; i < 5000; ++i) plain += "line " + std::to_string(i) + "\n";
  // A zero byte and a byte that is not valid UTF-8 show that the data is not treated as text.
  plain += std::string("\0\xff", 2);
  auto compressed = brotli_compress(plain);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_LT(compressed->size(), plain.size());
  shell::Asset asset{"/x.txt", *compressed, plain.size()};
  EXPECT_EQ(shell::context::decompress(asset), plain);
  // A wrong size or broken bytes are refused, never served.
  shell::Asset wrong_size{"/x.txt", *compressed, plain.size() - 1};
  EXPECT_EQ(shell::context::decompress(wrong_size), std::nullopt);
  std::string broken = *compressed;
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 3);
  shell::Asset corrupt{"/x.txt", broken, plain.size()};
  EXPECT_EQ(shell::context::decompress(corrupt), std::nullopt);
}

TEST(AssetRenderTest, TheSourceHoldsEveryRecordAndTheScriptHashes) {
  ASSERT_GE(sodium_init(), 0);
  // Given in key order, as collect would return them; render_cpp does not sort.
  std::vector<File> files{{"/assets/a-12345678.js", "let a = \"?\\\";"},
                          {"/assets/s-12345678.css", "p{}"},
                          {"/index.html", "<script>inline()</script>"}};
  auto text = render_cpp(files);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("std::array<shell::Asset, 3> kAssets"), std::string::npos);
  EXPECT_NE(text->find("\"/assets/a-12345678.js\""), std::string::npos);
  EXPECT_NE(text->find(sha256_source(files[0].bytes)), std::string::npos);
  // Only the .js file counts here: the style sheet has no hash, and the inline script belongs to
  // its page.
  EXPECT_NE(text->find("std::array<std::string_view, 1> kScriptHashes"), std::string::npos);
  // The page's inline script has its own list.
  EXPECT_NE(text->find(sha256_source("inline()")), std::string::npos);
  // The page is the third file but the first page, hence index 0.
  EXPECT_NE(text->find("{\"/index.html\", kPage0}"), std::string::npos);
  // The source holds finished hashes, not calls that would compute them at run time.
  EXPECT_EQ(text->find("sha256_source"), std::string::npos);
}

}  // namespace
}  // namespace tervo::asset_gen
