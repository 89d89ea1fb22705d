// tervo-assets <page folder> <output.cpp>: writes the embedded page's table.
#include <sodium.h>

#include <cstdio>
#include <fstream>

#include "tools/assets/asset_gen.h"

// Exit code 2 means wrong usage and 1 a failed step. The output is opened only after collecting
// and rendering succeeded, so a failure there leaves an existing file as it was.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tervo-assets <page folder> <output.cpp>\n");
    return 2;
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tervo-assets: libsodium did not start\n");
    return 1;
  }
  auto files = tervo::asset_gen::collect(argv[1]);
  if (!files) {
    std::fprintf(stderr, "tervo-assets: %s\n", files.error().c_str());
    return 1;
  }
  auto text = tervo::asset_gen::render_cpp(*files);
  if (!text) {
    std::fprintf(stderr, "tervo-assets: %s\n", text.error().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << *text;
  // Closing flushes what is still buffered, so a late write error shows in the test below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "tervo-assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
