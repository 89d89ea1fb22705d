// tervo-attributions: writes the attributions manifest and its C++ source.
//
//   tervo-attributions --json <out.json> --cpp <out.cpp>
//       [--package <source> <name> <version> <spdx> <licence text file>]...
//       [--npm <front-end folder>]
//
// The time stamp is SOURCE_DATE_EPOCH when set, else now. Outputs are only
// rewritten when their content changes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/attributions/attributions_gen.h"

namespace {

using tervo::attributions_gen::PackageLicence;

// Returns the exit code, so main can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "tervo-attributions: %s\n", message.c_str());
  return 1;
}

// When the file cannot be opened, out keeps its old content.
bool read(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// An unchanged file is not touched and keeps its modification time, so build steps that depend on
// it need not run again. A file that does not exist yet fails the read and is written.
bool write_if_changed(const std::string& path, const std::string& content) {
  std::string current;
  if (read(path, current) && current == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string json_out, cpp_out;
  std::vector<PackageLicence> packages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc) {
      json_out = argv[++i];
    } else if (arg == "--cpp" && i + 1 < argc) {
      cpp_out = argv[++i];
    } else if (arg == "--package" && i + 5 < argc) {
      // The five values follow the option: with i at 1 they are argv[2] to argv[6], and i moves to
      // 6 before the loop's own step. The fifth is a path, whose content becomes the text.
      PackageLicence p{argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], {}};
      if (!read(argv[i + 5], p.text)) return fail(std::string("cannot read ") + argv[i + 5]);
      packages.push_back(std::move(p));
      i += 5;
    } else if (arg == "--npm" && i + 1 < argc) {
      auto npm = tervo::attributions_gen::npm_packages(argv[++i]);
      if (!npm) return fail(npm.error());
      // Packages add up over repeated options, in any mix of the two kinds.
      packages.insert(packages.end(), npm->begin(), npm->end());
    } else {
      // A known option with too few values after it ends here too.
      return fail("unknown or incomplete argument " + arg);
    }
  }
  if (json_out.empty() || cpp_out.empty()) return fail("--json and --cpp are required");

  std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The variable counts seconds, so 1700000000 becomes 1700000000000 ms; an empty value counts as
  // unset.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now_ms = std::atoll(epoch) * 1000;

  auto manifest =
      tervo::attributions_gen::build_manifest(std::move(packages), tervo::attributions_gen::rfc3339_ms(now_ms));
  // Nothing has been written yet, so a manifest that fails leaves both outputs as they were.
  if (!manifest) return fail(manifest.error());
  if (!write_if_changed(json_out, *manifest)) return fail("cannot write " + json_out);
  // Made from the same manifest text as the JSON file, so the two carry the same content and time
  // stamp.
  if (!write_if_changed(cpp_out, tervo::attributions_gen::manifest_source(*manifest)))
    return fail("cannot write " + cpp_out);
  return 0;
}
