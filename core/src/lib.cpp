#include "core/src/lib.h"

#include <cstdio>

namespace tervo {

int run(int, char**) {
  std::printf("tervo 1.10.0: nothing to run yet\n");
  return 0;
}

}  // namespace tervo
