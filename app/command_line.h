// The `velmorant` command line: one-shot commands and start-up.
#pragma once

namespace vlm {

// Handles the arguments and returns the process exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace vlm
