// Installing a downloaded release in place of the running tree, as the
// exit does after logout, shutdown or Quit: extracting the gzip-compressed
// tar into a staging folder beside the tree and exchanging the two. The
// session that ends the program waits only a few seconds, so this time
// counts against the limit of the installation at exit. The tree holds a
// program and helpers that compress about as binaries do;
// TERVO_BENCH_TREE_MB sets its size (default 60, about a release build's).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "core/src/services/update_install.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"

namespace tervo {
namespace {

namespace fs = std::filesystem;

std::uint64_t tree_mib() {
  const char* value = std::getenv("TERVO_BENCH_TREE_MB");
  return value != nullptr && std::atoi(value) > 0 ? static_cast<std::uint64_t>(std::atoi(value)) : 60;
}

// `mib` MiB of which about a third is random, the rest runs of zeros.
void write_binary(const fs::path& path, std::uint64_t mib, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::string block(4096, '\0');
  for (std::uint64_t i = 0; i < mib * 256; ++i) {
    std::fill(block.begin(), block.end(), '\0');
    for (std::size_t at = 0; at < 1360; at += 8) {
      const std::uint64_t word = random();
      block.replace(at, 8, reinterpret_cast<const char*>(&word), 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

void BM_InstallReleaseTree(benchmark::State& state) {
  test::TempDir dir;
  const fs::path release = dir / "release";
  fs::create_directories(release);
  std::mt19937_64 random(11);
  test::write_bytes(release / "product.json", test::product_json("1.11.0"));
  const std::uint64_t total = tree_mib();
  write_binary(release / "tervo", total / 2, random);
  for (const char* helper : {"tervo-image-decode", "tervo-pdf-page", "tervo-thumbnail", "tervo-thumbnail-doc"}) {
    write_binary(release / helper, total / 8, random);
  }
  const fs::path archive_path = dir / "release.tar.gz";
  if (test::run_program({"tar", "-C", release.string(), "-czf", archive_path.string(), "."}) != 0) {
    state.SkipWithError("tar could not pack the release");
    return;
  }
  fs::remove_all(release);
  std::ifstream in(archive_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto archive =
      updater::ArchiveFile::from_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, dir.path());
  if (!archive) {
    state.SkipWithError(archive.error().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path lib = dir / ("prefix-" + std::to_string(round++)) / "lib";
    const fs::path tree = lib / "tervo";
    fs::create_directories(tree);
    test::write_bytes(tree / "product.json", test::product_json("1.10.0"));
    test::write_bytes(tree / "tervo", "old program", 0755);
    state.ResumeTiming();
    auto installed = update_install::install_tree(*archive, tree, "tervo", "1.11.0");
    state.PauseTiming();
    if (!installed) {
      state.SkipWithError(installed.error().text.c_str());
      return;
    }
    fs::remove_all(lib.parent_path());
    state.ResumeTiming();
  }
  state.counters["tree_mib"] = static_cast<double>(total);
  state.counters["archive_mib"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_InstallReleaseTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tervo
