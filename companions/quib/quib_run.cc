/*
 * Runs one quib invocation after its arguments are parsed: either a connection check that only
 * reports whether the server answered, or a full pass over the mailbox. The full pass optionally
 * loads the seen list, then lists the mailbox and fetches each message not already seen. It
 * summarizes each fetched message, keeps those that match the keyword filter, writes them to the
 * output file, and then rewrites the seen list. Every problem becomes one diagnostic line plus an
 * exit code from ExitCodeFor, and failures that stop the pass also delete the output file.
 */
#include "companions/quib/quib_run.h"

#include <unordered_set>

#include "companions/quib/mail_report.h"
#include "platform/messages.h"

namespace vlm::quib {
namespace {

// Passed as the read limit when loading the seen list from disk.
constexpr size_t kSeenListLimit = 16 * 1024 * 1024;
constexpr unsigned kPrivateMode = 0600;  // the files hold mail

// Chooses the message text by failure kind; kServer and any other kind share the bad-answer text.
// Every variant gets the server URL and the error detail.
std::string Describe(const QuibArgs& args, const MailError& error) {
  const std::string server = args.server.Url();
  switch (error.kind) {
    case MailFailure::kConnect:
      return FormatMessage(msg::kQuibCannotConnect, server.c_str(), error.detail.c_str());
    case MailFailure::kLogin:
      return FormatMessage(msg::kQuibLoginRefused, server.c_str(), error.detail.c_str());
    default: return FormatMessage(msg::kQuibBadAnswer, server.c_str(), error.detail.c_str());
  }
}

// Used when the mailbox itself fails mid-run. Removing the output keeps an earlier run's report
// from being shown as this one's.
int Fail(const QuibArgs& args, const MailError& error, Disk& disk,
         std::vector<std::string>* diagnostics) {
  diagnostics->push_back(Describe(args, error));
  disk.RemoveFile(args.output);
  return ExitCodeFor(error.kind);
}

}  // namespace

// kServer breaks out of the switch to share the final return with any value outside the enum. For
// example, kLogin gives 3 and kServer gives 4.
int ExitCodeFor(MailFailure failure) {
  switch (failure) {
    case MailFailure::kNone: return exit_code::kOk;
    case MailFailure::kConnect: return exit_code::kCannotConnect;
    case MailFailure::kLogin: return exit_code::kLoginRefused;
    case MailFailure::kServer: break;
  }
  return exit_code::kBadAnswer;
}

int RunQuib(const QuibArgs& args, MailDrop& drop, Disk& disk,
            std::vector<std::string>* diagnostics) {
  MailError error;
  // This branch returns before the seen list or output path is touched, so a failed test has
  // nothing to remove.
  if (args.test) {
    // The test only talks to the server; it writes no file.
    if (!drop.Check(&error)) {
      diagnostics->push_back(Describe(args, error));
      return ExitCodeFor(error.kind);
    }
    diagnostics->push_back(FormatMessage(msg::kQuibConnected, args.server.Url().c_str()));
    return exit_code::kOk;
  }

  const std::string seen_path = SeenListPath(args.output);
  std::unordered_set<std::string> seen;
  // A missing seen list is not an error: the set stays empty and every listed message is fetched.
  if (args.unseen_only && disk.PathExists(seen_path)) {
    std::string text, reason;
    if (!disk.ReadFile(seen_path, kSeenListLimit, &text, &reason)) {
      // Going on would report every message again.
      diagnostics->push_back(
          FormatMessage(msg::kQuibCannotRead, seen_path.c_str(), reason.c_str()));
      disk.RemoveFile(args.output);
      return exit_code::kLocalFailure;
    }
    for (std::string& uid : ParseSeenList(text)) seen.insert(std::move(uid));
  }

  std::vector<MailItem> items;
  // Any listing failure, whatever its kind, aborts through Fail.
  if (!drop.List(&items, &error)) return Fail(args, error, disk, diagnostics);

  const KeywordFilter filter{args.keywords, args.from_keywords};
  std::vector<MailSummary> found;
  std::vector<std::string> now_seen;
  for (const MailItem& item : items) {
    // Known ids are carried into now_seen without a fetch, so they survive the rewrite of the seen
    // list.
    if (args.unseen_only && seen.count(item.uid) > 0) {
      now_seen.push_back(item.uid);
      continue;
    }
    std::string raw;
    bool cut = false;
    if (!drop.Fetch(item.number, kFetchLimit, &raw, &cut, &error)) {
      // Only a per-message server refusal is tolerated. Its uid is not added to now_seen, so the
      // next run fetches it again, while connect or login failures abort the whole run.
      if (error.kind != MailFailure::kServer) return Fail(args, error, disk, diagnostics);
      diagnostics->push_back(Describe(args, error));
      continue;
    }
    now_seen.push_back(item.uid);
    // The summary's text is capped at kTextLimit characters.
    MailSummary summary = SummarizeMessage(raw, kTextLimit);
    if (Matches(filter, summary)) found.push_back(std::move(summary));
  }

  std::string reason;
  // The report is written even when found is empty, so the output always reflects this run rather
  // than an earlier one.
  if (!disk.WriteFileMode(args.output, FormatReport(found), kPrivateMode, &reason)) {
    diagnostics->push_back(
        FormatMessage(msg::kQuibCannotWrite, args.output.c_str(), reason.c_str()));
    return exit_code::kLocalFailure;
  }
  // Ids no longer on the server are dropped: the list stays as long as the
  // mailbox.
  if (args.unseen_only &&
      !disk.WriteFileMode(seen_path, FormatSeenList(now_seen), kPrivateMode, &reason)) {
    diagnostics->push_back(FormatMessage(msg::kQuibCannotWrite, seen_path.c_str(), reason.c_str()));
    return exit_code::kLocalFailure;
  }
  // The count of matching messages, not of messages fetched.
  diagnostics->push_back(
      FormatMessage(msg::kQuibReported, static_cast<int>(found.size()), args.output.c_str()));
  return exit_code::kOk;
}

}  // namespace vlm::quib
