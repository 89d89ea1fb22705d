/*
 * Checks the application context that build() puts together: identity, the two content security
 * policies, the access list, the updater endpoint and the embedded page. Each test makes its own
 * context and asserts that it holds a value before reading it, so no state passes from one test to
 * the next. Page files are found with lookup and read through decompress, and policy_header joins
 * a policy with the script hashes of the asset table. The last test computes those hashes again
 * with libsodium and compares them with the ones shipped in the context.
 */
#include "core/src/app/app_context.h"

#include <sodium.h>

#include <regex>

#include <gtest/gtest.h>

#include "core/src/app/embedded_assets.h"

namespace tervo::app_context {
namespace {

// Returns the sources of the first directive with this name. The marker for a missing name equals
// no expected source list, so a lost directive fails with readable text instead of passing for an
// empty one.
std::string directive(const shell::Csp& csp, std::string_view name) {
  for (const auto& d : csp) {
    if (d.name == name) return d.sources;
  }
  return "<absent>";
}

TEST(AppContextTest, IdentityAndVersion) {
  auto context = build();
  // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not read
  // from a context that holds a value.
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->package.product_name, "Tervo");
  EXPECT_EQ(context->package.identifier, "app.tervo.desktop");
  EXPECT_EQ(context->package.version.to_string(), "1.10.0");
  // The number is checked beside the text: the minor part has to be ten as one number, not the
  // digits 1 and 0.
  EXPECT_EQ(context->package.version.minor, 10u);
  EXPECT_TRUE(context->package.authors.empty());
  EXPECT_EQ(context->package.description, "Context-aware clipboard");
  EXPECT_EQ(context->package.package_name, "tervo");
  const auto config = app_config(*context);
  EXPECT_EQ(config.identifier, "app.tervo.desktop");
  EXPECT_EQ(config.product_name, "Tervo");
  EXPECT_EQ(config.version, "1.10.0");
  EXPECT_TRUE(context->global_api);
  EXPECT_FALSE(context->development);
}

TEST(AppContextTest, BothPoliciesHaveTenDirectivesInOrder) {
  auto context = build();
  ASSERT_TRUE(context.has_value());
  // The vectors are compared whole, so order and count matter as well as the sources. The names
  // stand in alphabetical order.
  const shell::Csp expected_production{
      {"base-uri", "'none'"},
      {"connect-src", "'self' tervo: ipc: http://ipc.localhost"},
      {"default-src", "'none'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"img-src", "'self' tervo: data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  EXPECT_EQ(context->csp_production, expected_production);
  ASSERT_EQ(context->csp_development.size(), 10u);
  // Development adds inline and evaluated scripts, and below it local web servers and sockets on
  // any port. Images keep the production sources.
  EXPECT_EQ(directive(context->csp_development, "script-src"), "'self' 'unsafe-inline' 'unsafe-eval'");
  EXPECT_EQ(directive(context->csp_development, "connect-src"),
            "'self' tervo: ipc: http://ipc.localhost ws://localhost:* ws://127.0.0.1:* http://localhost:* "
            "http://127.0.0.1:*");
  EXPECT_EQ(directive(context->csp_development, "img-src"), "'self' tervo: data:");
  // Compares addresses, not contents: csp() has to hand out the production member itself.
  EXPECT_EQ(&context->csp(), &context->csp_production);
}

TEST(AppContextTest, ServedPageCarriesSelfAndEveryScriptHashOnly) {
  const std::string_view hashes[] = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                     "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"};
  // An array can't have zero elements in standard C++, so a one-element array is cut to an empty
  // span. The "x" never reaches the table.
  const std::string_view none[] = {"x"};
  const shell::PageHashes pages[] = {{"/index.html", std::span(none).first(0)}};
  auto context = build(shell::AssetTable{{}, hashes, pages});
  ASSERT_TRUE(context.has_value());
  const std::string header = shell::context::policy_header(context->csp(), context->assets, "/index.html");
  // The text runs from one separator to the next directive, so an extra source, a missing hash or
  // a changed order breaks the match.
  EXPECT_NE(header.find("; script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "
                        "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='; style-src"),
            std::string::npos)
      << header;
}

TEST(AppContextTest, AccessListGrantsEventsAndDragToTheFiveWindows) {
  auto context = build();
  ASSERT_TRUE(context.has_value());
  for (const char* label : {"firstrun", "history", "popup", "settings", "stack"}) {
    for (const char* command :
         {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "window.start_dragging"}) {
      EXPECT_TRUE(shell::context::allows(context->access, label, command, true)) << label << " " << command;
      // Only the last argument differs from the line above, so that flag alone turns a granted
      // command into a refused one.
      EXPECT_FALSE(shell::context::allows(context->access, label, command, false)) << label << " " << command;
    }
    for (const char* command : {"dialog.save", "opener.open_url", "updater.check", "global_shortcut.register"}) {
      EXPECT_FALSE(shell::context::allows(context->access, label, command, true)) << label << " " << command;
    }
  }
  EXPECT_FALSE(shell::context::allows(context->access, "webview", "event.listen", true));
  // This label begins with a granted one, so it would pass if labels were matched by prefix.
  EXPECT_FALSE(shell::context::allows(context->access, "history2", "window.start_dragging", true));
}

TEST(AppContextTest, UpdaterAsksTheReleaseHostOverHttps) {
  auto context = build();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->updater.endpoints, (std::vector<std::string>{"https://releases.tervo.app/latest.json"}));
}

TEST(AppContextTest, TheEmbeddedPageAnswersEveryPathWithIndexHtml) {
  auto context = build_on_deep_stack();
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_FALSE(context->assets.assets.empty());
  // A path without a file falls back to the index page, so a non-null result does not prove that
  // the file exists. Compare the key for that.
  for (const char* path : {"/", "/index.html", "/no/such/file"}) {
    const shell::Asset* asset = shell::context::lookup(context->assets, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->key, "/index.html");
    auto html = shell::context::decompress(*asset);
    ASSERT_TRUE(html.has_value());
    EXPECT_NE(html->find("<title>Tervo</title>"), std::string::npos);
    EXPECT_NE(html->find("id=\"root\""), std::string::npos);
  }
  // Every script file of the page has its hash, and no other hash exists.
  std::size_t scripts = 0;
  for (const auto& asset : context->assets.assets) scripts += asset.key.ends_with(".js") ? 1 : 0;
  EXPECT_EQ(context->assets.script_hashes.size(), scripts);
  // The opening quote and "sha256-" take 8 characters, the Base64 of 32 bytes takes 44 and the
  // closing quote 1, which makes 53.
  for (auto hash : context->assets.script_hashes) EXPECT_EQ(hash.size(), 53u);
}

// 'sha256-<standard Base64 of the digest>' of the bytes.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating zero, 44 + 1 = 45 here, so the string built from the
  // buffer finds its end.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// The release build serves the built page under the production policy:
// script-src is 'self' and one hash per shipped script, each the hash of
// that file's bytes, and the page needs no inline script.
TEST(AppContextTest, TheReleasePolicyHashesEveryShippedScriptAndNothingElse) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() < 0, false);
  auto context = build();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_FALSE(context->development);
  // Filled in the order of the asset table. The hashes are compared by index below, so both lists
  // must keep the same order.
  std::vector<std::string> expected;
  for (const auto& asset : context->assets.assets) {
    if (!asset.key.ends_with(".js")) continue;
    auto bytes = shell::context::decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    expected.push_back(sha256_source(*bytes));
  }
  if (expected.empty()) GTEST_SKIP() << "built without the web page";
  ASSERT_EQ(context->assets.script_hashes.size(), expected.size());
  std::string script_src = "'self'";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(context->assets.script_hashes[i], expected[i]);
    script_src += " " + expected[i];
  }
  const std::string header = shell::context::policy_header(context->csp(), context->assets, "/index.html");
  EXPECT_NE(header.find("; script-src " + script_src + "; style-src"), std::string::npos) << header;
  EXPECT_EQ(header.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(header.find("localhost:*"), std::string::npos);
  for (const auto& page : context->assets.page_hashes) EXPECT_TRUE(page.hashes.empty()) << page.page;

  // The page loads its entry as a module script and every other file sits
  // under /assets/ with a content hash in its name.
  auto html = shell::context::decompress(*shell::context::lookup(context->assets, "/index.html"));
  ASSERT_TRUE(html.has_value());
  // The match holds iterators into *html, so the page text must stay alive and unchanged while
  // entry is read.
  std::smatch entry;
  ASSERT_TRUE(
      std::regex_search(*html, entry, std::regex(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)")re")))
      << *html;
  // A missing entry script would come back as the index page, so a different key shows that the
  // script is embedded.
  EXPECT_NE(shell::context::lookup(context->assets, entry[1].str())->key, "/index.html");
  // Matches "/assets/index-Ab3_x9-Z.js": a name, a dash, eight characters and the ending. The
  // whole key has to match, so a subfolder or another file type fails.
  const std::regex hashed(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css))");
  for (const auto& asset : context->assets.assets) {
    if (asset.key == "/index.html") continue;
    EXPECT_TRUE(std::regex_match(std::string(asset.key), hashed)) << asset.key;
  }
}

}  // namespace
}  // namespace tervo::app_context
