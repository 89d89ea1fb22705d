/*
 * Tests how a release manifest is read, how an archive is fetched and verified, and which reason
 * each failure is sorted into. The manifest tests work on text alone, with no network. The others
 * publish a manifest, its .minisig file and an archive on a loopback HTTPS server, then run
 * check() and pass the handle it found on to download(). Release holds the server, the signing key
 * and a matching Config, so a test can spoil one part and leave the rest valid. Routes stay on the
 * server until they are set again, so the steps inside one test depend on their order.
 */
#include "core/src/services/updater.h"

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/services/updates.h"
#include "core/tests/support/release_server.h"

namespace tervo::updater {
namespace {

using test::HttpsServer;
using test::Route;
using Kind = UpdaterError::Kind;
using updates::UpdateReason;

// The parse result is dereferenced untested, so pass only literals that are valid versions.
shell::SemVer v(const char* text) { return *shell::SemVer::parse(text); }

// Only the linux-x86_64 entry carries the arguments; the darwin one is a decoy that would show if
// the wrong platform were picked. The strings are pasted in unescaped, so they must hold no quotes
// or backslashes.
std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-03-01T14:05:09Z","platforms":)" +
         R"({"darwin-x86_64":{"url":"https://x/y","signature":"s"},"linux-x86_64":{"url":")" + url +
         R"(","signature":")" + sig + R"("}}})";
}

// Versions are ordered as semantic versioning has it, where a pre-release sorts below its own
// release: against 1.10.0, 1.10.1-beta.1 is newer but 1.10.0-rc.1 is older. An equal or older
// version is a successful read that holds nothing, not an error.
TEST(UpdateManifest, FindsStrictlyNewerReleasesOnly) {
  const auto current = v("1.10.0");
  struct Case {
    std::string body;
    std::optional<std::string> found;  // the version found; none: up to date
  };
  const Case cases[] = {
      {manifest("1.11.0", "https://h/a.tar.gz", "c2ln"), "1.11.0"},
      {manifest("1.10.1-beta.1", "https://h/a.tar.gz", "c2ln"), "1.10.1-beta.1"},
      {manifest("1.10.0", "https://h/a.tar.gz", "c2ln"), std::nullopt},
      {manifest("1.10.0-rc.1", "https://h/a.tar.gz", "c2ln"), std::nullopt},
      {manifest("1.9.9", "https://h/a.tar.gz", "c2ln"), std::nullopt},
      // "name" in place of "version"; url and signature at the top level.
      {R"({"name":"2.0.0","url":"https://h/b.tar.gz","signature":"c2ln"})", "2.0.0"},
      {R"({"version":"2.0.0","pub_date":null,"url":"https://h/b.tar.gz","signature":"c2ln","extra":[1]})", "2.0.0"},
  };
  for (const auto& c : cases) {
    // Two layers: the outer result says whether the manifest could be read, the inner optional
    // whether it offers a newer release.
    const auto read = read_manifest(c.body, current, "linux-x86_64");
    ASSERT_TRUE(read) << c.body << ": " << read.error().text;
    ASSERT_EQ(read->has_value(), c.found.has_value()) << c.body;
    if (c.found) {
      EXPECT_EQ((*read)->version, *c.found);
    }
  }
  const auto found = *read_manifest(manifest("1.11.0", "https://h/a.tar.gz", "c2ln"), current, "linux-x86_64");
  EXPECT_EQ(found->url, "https://h/a.tar.gz");
  EXPECT_EQ(found->signature, "c2ln");
  EXPECT_EQ(found->notes, "n");
  EXPECT_EQ(found->pub_date, "2026-03-01T14:05:09Z");
}

// The kind tells which rule refused the body, but all the kinds listed here classify as Server. A
// new kind of manifest error therefore needs its place in classify() too.
TEST(UpdateManifest, BadManifestsAreServerFailures) {
  const auto current = v("1.10.0");
  struct Case {
    std::string body;
    Kind kind;
  };
  // Text that is no JSON, or repeats a key, is ManifestJson. Valid JSON of the wrong shape, such
  // as [] or the number 11 as version, is NoValidManifest, and so is a date like 2026-02-30 that
  // no calendar has. A version that is a string but malformed gets Version, and an http URL is
  // refused with the same kind as one that does not parse.
  const Case cases[] = {
      {"not json", Kind::ManifestJson},
      {"", Kind::ManifestJson},
      {R"({"version":"1.11.0","version":"1.12.0","url":"https://h/a","signature":"s"})", Kind::ManifestJson},
      {"[]", Kind::NoValidManifest},
      {R"({"version":11,"url":"https://h/a","signature":"s"})", Kind::NoValidManifest},
      {R"({"version":"v1.11.0","url":"https://h/a","signature":"s"})", Kind::Version},
      {R"({"version":"1.11","url":"https://h/a","signature":"s"})", Kind::Version},
      {R"({"version":"1.11.0","notes":5,"url":"https://h/a","signature":"s"})", Kind::NoValidManifest},
      {R"({"version":"1.11.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})", Kind::NoValidManifest},
      {R"({"version":"1.11.0","pub_date":"2026-02-30T00:00:00Z","url":"https://h/a","signature":"s"})",
       Kind::NoValidManifest},
      {R"({"version":"1.11.0","platforms":{"darwin-x86_64":{"url":"https://h/a","signature":"s"}}})",
       Kind::TargetNotFound},
      {R"({"version":"1.11.0","platforms":[]})", Kind::NoValidManifest},
      {R"({"version":"1.11.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})", Kind::NoValidManifest},
      {R"({"version":"1.11.0","url":"http://h/a","signature":"s"})", Kind::UrlParse},
      {R"({"version":"1.11.0","url":"not a url","signature":"s"})", Kind::UrlParse},
  };
  for (const auto& c : cases) {
    const auto read = read_manifest(c.body, current, "linux-x86_64");
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().kind, c.kind) << c.body << ": " << read.error().text;
    EXPECT_EQ(updates::classify(read.error()), UpdateReason::Server) << c.body;
  }
}

// Lower-case t and z, a fraction, an offset and a leap second of 60 all pass. The day is checked
// against its month and year: 29 February passes in 2024 and fails in 2025.
TEST(UpdateManifest, Rfc3339DateTimes) {
  for (const char* good : {"2026-03-01T14:05:09Z", "2026-03-01t14:05:09z", "2024-02-29T00:00:00.123456+05:30",
                           "2026-12-31T23:59:60-00:00"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // Each text breaks one rule: no time, no offset, month 13, a day the year lacks, hour 24, a
  // point without digits, an offset without its colon, and a stray character before or after. The
  // last two show that the whole string must match.
  for (const char* bad :
       {"2026-03-01", "2026-03-01T14:05:09", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-03-01T24:00:00Z",
        "2026-03-01T14:05:09.Z", "2026-03-01T14:05:09+0530", " 2026-03-01T14:05:09Z", "2026-03-01T14:05:09Zx"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

// A configuration against the loopback release host.
struct Release {
  HttpsServer server;
  test::SigningKey key;
  Config config;
  // With 1.10.0 as the running version, a published 1.11.0 counts as newer. Both time limits are
  // generous, so a slow machine does not turn into a timeout.
  Release() {
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = key.pubkey_base64();
    config.current_version = v("1.10.0");
    // The loopback server is trusted only through this CA file; with the other CA's file the same
    // request is refused.
    config.ca_file = test::TestPki::get().ca_file;
    config.check_timeout = test::kPatience;
    config.connect_timeout = test::kPatience;
  }
  // The manifest with its signature file beside it, as the release tool
  // publishes them.
  void serve_manifest(const std::string& body) {
    // The signature is made over the exact bytes of `body`, so both routes are set together: a
    // manifest beside the signature file of another one is refused.
    server.route("/latest.json", Route{200, body});
    server.route("/latest.json.minisig", Route{200, key.signature_file(body)});
  }
  // Without `sig` the archive is signed with the release key. A given `sig` goes into a manifest
  // that is itself still properly signed, so check() passes and a bad archive signature shows only
  // in download().
  void publish(const std::string& version, const std::string& archive, std::optional<std::string> sig = {}) {
    serve_manifest(manifest(version, server.url("/tervo.tar.gz"), sig ? *sig : key.sign(archive)));
    server.route("/tervo.tar.gz", Route{200, archive});
  }
  // Builds from `config` as it stands at each call. The EXPECT reports a failed build but does not
  // leave the function, so call this only with a config that builds; tests of refused configs call
  // build() themselves.
  std::shared_ptr<SelfUpdater> updater() {
    auto built = build(config);
    EXPECT_TRUE(built) << built.error().text;
    return *built;
  }
};

// A release's archive: its tree's product file names `version`.
std::string archive_of(const std::string& version, std::size_t padding = 0) {
  // With no padding data.bin is still in the archive, as an empty file.
  return test::make_tar_gz({test::product_entry(version),
                            {"tervo", "program", test::TarEntry::Type::File, 0755},
                            {"data.bin", std::string(padding, 'a')}});
}

TEST(Updater, ChecksAndDownloadsAVerifiedArchive) {
  Release r;
  // The product file inside names the manifest's version; if the two differed, the download would
  // be refused.
  const std::string archive = archive_of("1.11.0", 200000);
  r.publish("1.11.0", archive);
  auto found = r.updater()->check();
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->version, "1.11.0");
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  // The callback gets the size of each chunk, not a running sum, so the sizes are added up here.
  auto bytes = r.updater()->download(**found, [&](std::uint64_t n, std::optional<std::uint64_t> t) {
    received += n;
    total = t;
  });
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(bytes->size(), archive.size());
  EXPECT_EQ(received, archive.size());
  EXPECT_EQ(total, archive.size());

  // 204 and an equal version both mean no newer release.
  r.server.route("/latest.json", Route{204, ""});
  EXPECT_FALSE(r.updater()->check()->has_value());
  r.publish("1.10.0", archive);
  EXPECT_FALSE(r.updater()->check()->has_value());
}

TEST(Updater, FailuresCarryTheirClass) {
  Release r;
  auto reason_of = [](const auto& outcome) { return updates::classify(outcome.error()); };

  // Nothing listens: offline.
  Config offline = r.config;
  offline.endpoints = {test::closed_port_url("/latest.json")};
  auto refused = build(offline).value()->check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason_of(refused), UpdateReason::Offline) << refused.error().text;

  // A server slower than the time limit: only here is the limit short.
  r.server.route("/latest.json", Route{200, "{}", {}, true, std::chrono::minutes(10)});
  // The route holds its answer back for ten minutes against a limit of 1.5 seconds, so the timeout
  // does not depend on the speed of the machine.
  Config impatient = r.config;
  impatient.check_timeout = std::chrono::milliseconds(1500);
  auto slow = build(impatient).value()->check();
  ASSERT_FALSE(slow);
  EXPECT_EQ(reason_of(slow), UpdateReason::TimedOut) << slow.error().text;

  // A server error, a huge body and a body that is not a manifest.
  r.server.route("/latest.json", Route{500, "oops"});
  // No signature file has been routed so far in this test, yet the reason is Server and not
  // Signature: the status decides first.
  EXPECT_EQ(reason_of(r.updater()->check()), UpdateReason::Server);
  r.server.route("/latest.json", Route{200, std::string(2u << 20, ' ')});
  auto huge = r.updater()->check();
  ASSERT_FALSE(huge);
  EXPECT_EQ(reason_of(huge), UpdateReason::Unknown);
  r.server.route("/latest.json", Route{200, std::string(2u << 20, ' '), {}, false});
  EXPECT_FALSE(r.updater()->check());
  // Signed with the release key, so the refusal can only come from the body itself.
  r.serve_manifest("<html>");
  EXPECT_EQ(reason_of(r.updater()->check()), UpdateReason::Server);

  // A certificate of another CA: refused, never skipped.
  Config strange = r.config;
  strange.ca_file = test::TestPki::get().other_ca_file;
  // A newer release is properly published and signed, which leaves the CA as the only thing wrong.
  r.publish("1.11.0", "x");
  auto untrusted = build(strange).value()->check();
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(reason_of(untrusted), UpdateReason::Unknown);
}

TEST(Updater, DownloadsThatDoNotVerifyAreRefused) {
  Release r;
  // Plain text, not a tar.gz. The cases below still expect Signature, so the signature has to be
  // judged before the contents are opened.
  const std::string archive = "the real archive";
  const test::SigningKey stranger;
  struct Case {
    std::string signature;
    UpdateReason reason;
  };
  const Case cases[] = {
      {stranger.sign(archive), UpdateReason::Signature},     // another key
      {r.key.sign(archive + "!"), UpdateReason::Signature},  // another file
      {"not base64!", UpdateReason::Signature},
      {"//79/A==", UpdateReason::Signature},  // not UTF-8 once decoded
      {"aGVsbG8=", UpdateReason::Signature},  // text, but no signature file
  };
  for (const auto& c : cases) {
    r.publish("1.11.0", archive, c.signature);
    auto found = r.updater()->check();
    ASSERT_TRUE(found && found->has_value());
    // An empty callback is accepted, for callers that show no progress.
    auto bytes = r.updater()->download(**found, {});
    ASSERT_FALSE(bytes) << c.signature;
    EXPECT_EQ(updates::classify(bytes.error()), c.reason) << c.signature << ": " << bytes.error().text;
  }
  // The archive missing on the host.
  r.publish("1.11.0", archive);
  auto found = r.updater()->check();
  // Changed after check(), so the handle is good and only the fetch of the archive meets the 404.
  r.server.route("/tervo.tar.gz", Route{404, ""});
  auto missing = r.updater()->download(**found, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::DownloadStatus);
  EXPECT_EQ(updates::classify(missing.error()), UpdateReason::Server);
}

TEST(Updater, AManifestCountsOnlySignedAndNamingItsArchivesVersion) {
  Release r;
  const test::SigningKey stranger;
  const std::string good = archive_of("1.11.0");
  const std::string body = manifest("1.11.0", r.server.url("/tervo.tar.gz"), r.key.sign(good));
  r.server.route("/tervo.tar.gz", Route{200, good});
  // The manifest's own signature: missing, by another key, over other bytes.
  struct Unsigned {
    std::string name;
    Route signature;
  };
  // The manifest is the same good one each time. In the third case the key is right but the signed
  // bytes are those of a 1.10.5 manifest, so a genuine signature file cannot be moved to another
  // manifest.
  const Unsigned unsigned_cases[] = {
      {"no signature file", Route{404, ""}},
      {"another key", Route{200, stranger.signature_file(body)}},
      {"another manifest", Route{200, r.key.signature_file(manifest("1.10.5", r.server.url("/tervo.tar.gz"), "c2ln"))}},
      {"not a signature file", Route{200, "hello"}},
  };
  for (const auto& c : unsigned_cases) {
    r.server.route("/latest.json", Route{200, body});
    r.server.route("/latest.json.minisig", c.signature);
    auto refused = r.updater()->check();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(updates::classify(refused.error()), UpdateReason::Signature) << c.name << ": " << refused.error().text;
  }
  // The version: the release tool's trusted comment names the archive's,
  // and the archive's own product file does.
  struct Versioned {
    std::string name;
    std::string archive;
    std::string comment;
    // check() sees only the signature's comment, while the product file can be read once the
    // archive is here. A wrong comment therefore stops the check, and a wrong archive passes it
    // and stops the download.
    bool check_passes;
    bool download_passes;
  };
  // The manifest says 1.11.0 in each case. A comment such as "timestamp:0" names no version, so it
  // leaves check() nothing to compare.
  const Versioned versioned_cases[] = {
      {"all agree", good, "tervo 1.11.0 linux-x86_64", true, true},
      {"a comment of another form", good, "timestamp:0", true, true},
      {"the comment names another version", good, "tervo 1.12.0 linux-x86_64", false, false},
      {"the archive holds another version", archive_of("1.12.0"), "timestamp:0", true, false},
      {"the archive holds no product file", test::make_tar_gz({{"tervo", "program", test::TarEntry::Type::File, 0755}}),
       "timestamp:0", true, false},
  };
  for (const auto& c : versioned_cases) {
    SCOPED_TRACE(c.name);
    r.server.route("/tervo.tar.gz", Route{200, c.archive});
    // The archive is signed as it is, comment included, so the signature holds in each case and
    // only the version can be at fault.
    r.serve_manifest(manifest("1.11.0", r.server.url("/tervo.tar.gz"), r.key.sign(c.archive, false, c.comment)));
    auto found = r.updater()->check();
    // The error text is read only if there is an error, since the assertion can also fail on a
    // check that passed.
    ASSERT_EQ(found.has_value(), c.check_passes) << (found ? "" : found.error().text);
    if (!found) {
      EXPECT_EQ(updates::classify(found.error()), UpdateReason::Server);
      continue;
    }
    ASSERT_TRUE(found->has_value());
    auto bytes = r.updater()->download(**found, {});
    ASSERT_EQ(bytes.has_value(), c.download_passes) << (bytes ? "" : bytes.error().text);
    if (!bytes) {
      EXPECT_EQ(updates::classify(bytes.error()), UpdateReason::Server) << bytes.error().text;
    }
  }
  // No newer release needs no signature.
  r.server.route("/latest.json", Route{204, ""});
  r.server.route("/latest.json.minisig", Route{404, ""});
  // Beside a manifest, that 404 would make the check fail as Signature; after a 204 it does not
  // matter.
  EXPECT_FALSE(r.updater()->check()->has_value());
}

// build() refuses all four configs itself. The request count at the end covers every step, so
// nothing above it may run a check.
TEST(Updater, WithoutAKeyOrAnHttpsEndpointNothingIsAsked) {
  Release r;
  r.publish("1.11.0", "x");
  Config no_key = r.config;
  no_key.pubkey.clear();
  auto built = build(no_key);
  ASSERT_FALSE(built);
  EXPECT_EQ(updates::classify(built.error()), UpdateReason::Signature);
  no_key.pubkey = "bm90IGEga2V5";
  EXPECT_EQ(updates::classify(build(no_key).error()), UpdateReason::Signature);
  Config plain = r.config;
  plain.endpoints = {"http://127.0.0.1:" + std::to_string(r.server.port()) + "/latest.json"};
  EXPECT_EQ(build(plain).error().kind, Kind::InsecureEndpoint);
  Config none = r.config;
  none.endpoints.clear();
  EXPECT_EQ(build(none).error().kind, Kind::NoEndpoint);
  EXPECT_EQ(r.server.total_requests(), 0);
}

// The first flag marks a failed connection, the second a timeout. With both set the result is
// Offline, so swapping the two tests in classify() would break the first line.
TEST(UpdateClassify, TheConnectionTestComesFirst) {
  EXPECT_EQ(updates::classify({Kind::Http, true, true, ""}), UpdateReason::Offline);
  EXPECT_EQ(updates::classify({Kind::Http, false, true, ""}), UpdateReason::TimedOut);
  EXPECT_EQ(updates::classify({Kind::Http, false, false, ""}), UpdateReason::Unknown);
  // These kinds have no reason of their own and fall through to Unknown, even with neither flag
  // set.
  for (auto k :
       {Kind::NoEndpoint, Kind::InsecureEndpoint, Kind::Io, Kind::Archive, Kind::TempDir, Kind::Install, Kind::Other}) {
    EXPECT_EQ(updates::classify({k, false, false, ""}), UpdateReason::Unknown);
  }
  for (auto k : {Kind::Signature, Kind::SignatureBase64, Kind::SignatureUtf8}) {
    EXPECT_EQ(updates::classify({k, false, false, ""}), UpdateReason::Signature);
  }
}

}  // namespace
}  // namespace tervo::updater
