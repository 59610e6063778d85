#include "app/command_line.h"

#include <cstdio>

namespace vlm {

int RunCommandLine(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("velmorant %s\n", VELMORANT_VERSION);
  return 0;
}

}  // namespace vlm
