// Fetching a release archive from the loopback release host: the download
// into its private temporary file, the signature check over that file and
// the reading of the version its tree holds.
// Reports the time and the process's peak resident memory above its level
// just before the fetch ("peak_above_idle_mib"), which stays flat whatever
// the archive's size. TERVO_BENCH_ARCHIVE_MB sets the size (default 200).
// Under AddressSanitizer, run it with ASAN_OPTIONS=quarantine_size_mb=0:
// the sanitizer's quarantine otherwise keeps every freed piece resident.
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "core/src/services/updater.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"

namespace tervo {
namespace {

std::uint64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// Starts a new peak at the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint64_t archive_mib() {
  const char* value = std::getenv("TERVO_BENCH_ARCHIVE_MB");
  return value != nullptr && std::atoi(value) > 0 ? static_cast<std::uint64_t>(std::atoi(value)) : 200;
}

void BM_DownloadAndVerifyArchive(benchmark::State& state) {
  test::HttpsServer server;
  test::SigningKey key;
  test::TempDir dir;
  // A release's tree: its product file and a file of random bytes, packed
  // as the release tool packs it.
  const std::filesystem::path tree = dir / "tree";
  const std::filesystem::path archive = dir / "tervo.tar.gz";
  std::filesystem::create_directories(tree);
  test::write_bytes(tree / "product.json", test::product_json("1.11.0"));
  {
    std::ofstream out(tree / "data.bin", std::ios::binary);
    std::mt19937_64 random(7);
    std::string piece(1u << 20, '\0');
    for (std::uint64_t i = 0; i < archive_mib(); ++i) {
      for (std::size_t at = 0; at < piece.size(); at += 8) {
        const std::uint64_t word = random();
        piece.replace(at, 8, reinterpret_cast<const char*>(&word), 8);
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  if (test::run_program({"tar", "-C", tree.string(), "-czf", archive.string(), "product.json", "data.bin"}) != 0) {
    state.SkipWithError("tar could not pack the release");
    return;
  }
  std::filesystem::remove_all(tree);
  const std::uint64_t archive_bytes = std::filesystem::file_size(archive);
  test::Route route;
  route.file = archive;
  server.route("/tervo.tar.gz", route);
  updater::Config config;
  config.endpoints = {server.url("/latest.json")};
  config.pubkey = key.pubkey_base64();
  config.ca_file = test::TestPki::get().ca_file;
  config.download_dir = dir.path();
  config.archive_cap = 4ull << 30;
  auto built = updater::build(config);
  if (!built) {
    state.SkipWithError(built.error().text.c_str());
    return;
  }
  const updater::UpdateHandle handle{"1.11.0", server.url("/tervo.tar.gz"), key.sign_file(archive), "", {}};
  double peak_mib = 0;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t idle = status_kib("VmRSS");
    auto file = (*built)->download(handle, {});
    const std::uint64_t peak = status_kib("VmHWM");
    if (!file || file->size() != archive_bytes) {
      state.SkipWithError(file ? "short archive" : file.error().text.c_str());
      return;
    }
    peak_mib = std::max(peak_mib, static_cast<double>(peak > idle ? peak - idle : 0) / 1024.0);
  }
  state.counters["archive_mib"] = static_cast<double>(archive_mib());
  state.counters["peak_above_idle_mib"] = peak_mib;
}
BENCHMARK(BM_DownloadAndVerifyArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tervo
