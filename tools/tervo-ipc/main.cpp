// tervo-ipc [--data-dir DIR] [--now-ms MS] < script.jsonl
// Drives the core's IPC commands from JSON lines on standard input; see harness.h.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "tools/tervo-ipc/harness.h"

int main(int argc, char** argv) {
  tervo::ipc_tool::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option given last, without its value, fails this test and ends in the usage message.
    if (a == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (a == "--now-ms" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      std::int64_t ms = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      // Both checks are needed: from_chars reads "12x" as 12 without an error and merely stops at
      // the x, while a number too large for 64 bits is reported through ec.
      if (ec != std::errc() || end != v.data() + v.size()) {
        std::fprintf(stderr, "tervo-ipc: --now-ms needs an integer\n");
        return 2;
      }
      options.now_ms = ms;
    } else {
      std::fprintf(stderr, "usage: tervo-ipc [--data-dir DIR] [--now-ms MS] < script.jsonl\n");
      return 2;
    }
  }
  return tervo::ipc_tool::run(std::cin, std::cout, options);
}
