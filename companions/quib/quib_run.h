// One run of quib after its command line is read: the connection test, or
// reading the mailbox into the output file (and the seen list with "/u").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "companions/quib/pop3_client.h"
#include "companions/quib/quib_args.h"
#include "platform/disk.h"

namespace vlm::quib {

// Exit codes. The connection test's callers know 0, 2 and 3; every other
// value reads as a bad answer from the server.
namespace exit_code {
constexpr int kOk = 0;
constexpr int kBadArguments = 1;
constexpr int kCannotConnect = 2;
constexpr int kLoginRefused = 3;
constexpr int kBadAnswer = 4;
constexpr int kLocalFailure = 5;  // the output or seen-list file
}  // namespace exit_code

int ExitCodeFor(MailFailure failure);

// Bounds of what one message may cost: the bytes fetched and the text kept
// (the message builder keeps no more of a value either).
constexpr size_t kFetchLimit = 2 * 1024 * 1024;
constexpr size_t kTextLimit = 49999;

// Runs `args` against `drop`; the exit code. `diagnostics` gets one line
// per problem (and a summary) for the standard error.
//
// A run writes the output file whole (temporary file, then rename), then
// the seen list, so a crash between them reports a message twice rather
// than never. When the mailbox or the seen list cannot be read the output
// file is removed:
// the notification's run then fails visibly instead of showing the messages
// of an earlier run again. A message that the server will not hand over is
// left out of this run and of the seen list, so the next run tries again.
int RunQuib(const QuibArgs& args, MailDrop& drop, Disk& disk,
            std::vector<std::string>* diagnostics);

}  // namespace vlm::quib
