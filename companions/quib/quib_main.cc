// quib: reads a POP3 mailbox for Velmorant's e-mail notifications. See
// companions/quib/README.md for its command line and output.
#include <cstdio>
#include <string>
#include <vector>

#include "companions/quib/pop3_client.h"
#include "companions/quib/quib_args.h"
#include "companions/quib/quib_run.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  using namespace vlm::quib;
  const std::vector<std::string> args(argv + 1, argv + argc);
  QuibArgs parsed;
  std::string error;
  if (!ParseArgs(args, &parsed, &error)) {
    std::fprintf(stderr, "quib: %s\n", error.c_str());
    return exit_code::kBadArguments;
  }
  Pop3Options options;
  options.server = parsed.server;
  options.user = parsed.user;
  options.password = parsed.password;
  // Lets a private certificate authority be trusted (tests, company servers).
  options.ca_file = vlm::EnvOr("QUIB_CA_FILE", "");
  const auto drop = OpenPop3(options);
  std::vector<std::string> diagnostics;
  const int code = RunQuib(parsed, *drop, vlm::RealDisk(), &diagnostics);
  for (const std::string& line : diagnostics) std::fprintf(stderr, "quib: %s\n", line.c_str());
  return code;
}
