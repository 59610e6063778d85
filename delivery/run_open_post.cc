/*
 * Three delivery actions live here: running a program on the alert, opening a file or address, and
 * posting the alert to an address. Each one reads its configuration from escaped elements, and Run
 * and Open also write it back the same way, so the pairs round-trip. Programs start through
 * ProcessStarter; when a direct start fails for a file that exists, xdg-open is tried, and results
 * are treated as shell codes where 32 or less means failure. The dialog checks turn form fields
 * into a written configuration, or into a refusal or a question for the user.
 */
#include "delivery/run_open_post.h"

#include <cstdlib>
#include <memory>

#include "platform/disk.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/url.h"
#include "plugins/url_source.h"

namespace vlm {
namespace {

// Messages with numbers of their own.
constexpr int kPostSite = 645;
constexpr int kPostOutput = 646;
constexpr int kAppMissing = 647;
constexpr int kRunsApp = 649;
constexpr int kCannotSave = 650;
constexpr int kCannotRun = 651;
constexpr int kOpensPath = 652;
constexpr int kCannotOpen = 653;
constexpr int kExitedWith = 695;

// An absent element leaves `value` untouched, so the config's defaults stay.
bool ReadText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view raw;
  if (!ReadElementView(text, key, &raw)) return false;
  *value = Unescape(raw);
  return true;
}

bool ReadFlag(std::string_view text, std::string_view key) {
  std::string_view raw;
  // Only a value that reads as exactly 1 counts as set.
  return ReadElementView(text, key, &raw) && ReadInt(raw) == 1;
}

// The bytes as text: up to the first zero byte, which producers count.
std::string_view AsText(std::string_view data) {
  const size_t zero = data.find('\0');
  return zero == std::string_view::npos ? data : data.substr(0, zero);
}

// Whether the dialog's application can be found: a path must open (without
// waiting, so that a FIFO cannot hang the dialog), a bare name must be an
// executable file somewhere on PATH.
bool ApplicationExists(const std::string& application, Disk& disk) {
  // A name containing a slash is treated as a path; anything else is searched on PATH.
  if (application.find('/') != std::string::npos) return disk.CanOpenForReading(application);
  const char* path = std::getenv("PATH");
  // An unset PATH behaves as an empty one, which searches only ".".
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty PATH entry stands for the current folder, so "/usr/bin::/bin" checks "/usr/bin",
    // "." and "/bin".
    if (folder.empty()) folder = ".";
    const std::string candidate = JoinPath(folder, application);
    if (disk.FileExists(candidate) && disk.CanExecute(candidate)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// The shell's "open" verb: a program is started with its parameters; a
// document is handed to xdg-open, which starts its application. Returns a
// shell result (above 32: started).
int ShellOpen(ProcessStarter& starter, Disk& disk, const RunConfig& config,
              std::unique_ptr<Process>* process) {
  StartRequest request;
  // Environment variables are expanded at start time. The process runs detached unless it is in
  // the foreground.
  request.program = ExpandEnvironment(config.application);
  request.arguments = SplitCommandLine(config.parameters);
  request.detached = !config.is_foreground;
  std::string ignored;
  if (starter.Start(request, process, &ignored)) return kShellStarted;
  // When the direct start fails, a missing file is reported as not found; an existing one is
  // handed to xdg-open as a single argument.
  if (!disk.FileExists(request.program)) return kShellFileNotFound;
  StartRequest open;
  open.program = "xdg-open";
  open.arguments = {request.program};
  open.detached = request.detached;
  return starter.Start(open, process, &ignored) ? kShellStarted : kShellNoAssociation;
}

// save_into, when set, gets the bytes as they were handed over.
void SaveInto(Disk& disk, const RunConfig& config, std::string_view bytes, std::string* message) {
  // A failed save only sets `message`, and the delivery goes on.
  if (config.save_into.empty()) return;
  std::string ignored;
  if (!disk.WriteFile(config.save_into, bytes, &ignored)) {
    *message = FormatMessage(kCannotSave, config.save_into.c_str());
  }
}

// The outcome stays at its default and only the message is set.
SenderDialogCheck Refuse(int id) {
  SenderDialogCheck check;
  check.message = Message(id);
  return check;
}

SenderDialogCheck Accept(std::string configuration) {
  SenderDialogCheck check;
  check.outcome = SenderDialogCheck::Outcome::kAccept;
  check.configuration = std::move(configuration);
  return check;
}

}  // namespace

// xdg-open's failures (1 to 4) read as shell results; one still running
// after `wait` has found an application that is busy opening.
int OpenWithXdgOpen(ProcessStarter& starter, std::string_view target,
                    std::chrono::milliseconds wait) {
  StartRequest request;
  request.program = "xdg-open";
  request.arguments = {std::string(target)};
  // xdg-open would take a leading "-" for an option.
  if (!target.empty() && target.front() == '-') request.arguments[0].insert(0, "./");
  request.detached = true;
  std::unique_ptr<Process> process;
  std::string ignored;
  if (!starter.Start(request, &process, &ignored)) return kShellFileNotFound;
  const WaitResult result = process->Wait(wait);
  // Still running after `wait`, or exiting with 0, counts as started. Exit codes 1 to 32 come back
  // as they are, any other code means no association, and a failed start means not found.
  if (!result.exited || result.exit_code == 0) return kShellStarted;
  return result.exit_code >= 1 && result.exit_code <= 32 ? result.exit_code : kShellNoAssociation;
}

RunConfig ReadRunConfig(std::string_view text) {
  RunConfig config;
  ReadText(text, "application", &config.application);
  ReadText(text, "parameters", &config.parameters);
  ReadText(text, "save_into", &config.save_into);
  config.clean_up = ReadFlag(text, "clean_up");
  config.is_foreground = ReadFlag(text, "is_foreground");
  return config;
}

std::string WriteRunConfig(const RunConfig& config) {
  // The flags are written as 1 or 0, which ReadFlag reads back.
  return StrPrintf("<%s>%s</%s><%s>%s</%s><%s>%s</%s><%s>%d</%s><%s>%d</%s>", "application",
                   Escape(config.application).c_str(), "application", "parameters",
                   Escape(config.parameters).c_str(), "parameters", "save_into",
                   Escape(config.save_into).c_str(), "save_into", "clean_up",
                   config.clean_up ? 1 : 0, "clean_up", "is_foreground",
                   config.is_foreground ? 1 : 0, "is_foreground");
}

bool SendRun(std::string_view configuration, std::string_view message, ProcessStarter& starter,
             std::string* out_message, std::string* error, Disk& disk) {
  const RunConfig config = ReadRunConfig(configuration);
  // The bytes are saved before the start, so the program can read the file it is given.
  SaveInto(disk, config, message, out_message);
  // Not waited for: a program that outlives the delivery is reaped when it ends.
  std::unique_ptr<Process> process;
  const int result = ShellOpen(starter, disk, config, &process);
  if (result <= 32) {
    *error = FormatMessage(kCannotRun, result);
    return false;
  }
  return true;
}

void CleanupRun(std::string_view configuration, Disk& disk) {
  const RunConfig config = ReadRunConfig(configuration);
  // The saved file is removed only when clean_up is set and a path exists; this runs as a separate
  // call after the delivery.
  if (config.clean_up && !config.save_into.empty()) disk.RemoveFile(config.save_into);
}

std::string SendRunDescription() { return Message(msg::kDescribeSendRun); }

std::string RunSpecificDescription(std::string_view configuration) {
  return FormatMessage(kRunsApp, ReadRunConfig(configuration).application.c_str());
}

bool TestRun(std::string_view configuration, std::string_view data, ProcessStarter& starter,
             std::chrono::milliseconds wait, std::string* message, std::string* error, Disk& disk) {
  const RunConfig config = ReadRunConfig(configuration);
  SaveInto(disk, config, data, message);
  std::unique_ptr<Process> process;
  const int result = ShellOpen(starter, disk, config, &process);
  if (result <= 32) {
    *error = FormatMessage(kCannotRun, result);
    return false;
  }
  // Left running after the wait; it is reaped whenever it ends.
  const WaitResult waited = process->Wait(wait);
  // A process still running after the wait reports kStillActive in place of an exit code, so any
  // result other than 0 fails the test.
  const int code = waited.exited ? waited.exit_code : kStillActive;
  if (code == 0) return true;
  *error = FormatMessage(kExitedWith, code);
  return false;
}

std::string TestRunDescription() { return Message(msg::kDescribeTestRun); }

OpenConfig ReadOpenConfig(std::string_view text) {
  OpenConfig config;
  ReadText(text, "file_path", &config.file_path);
  config.is_new_window = ReadFlag(text, "is_new_window");
  return config;
}

std::string WriteOpenConfig(const OpenConfig& config) {
  return StrPrintf("<%s>%s</%s><%s>%d</%s>", "file_path", Escape(config.file_path).c_str(),
                   "file_path", "is_new_window", config.is_new_window ? 1 : 0, "is_new_window");
}

bool SendOpen(std::string_view configuration, ProcessStarter& starter,
              std::chrono::milliseconds wait, std::string* error) {
  const OpenConfig config = ReadOpenConfig(configuration);
  // The path travels as one argument, never through a shell, so an address
  // cannot smuggle in a command. Quotes a user put around it only grouped
  // it on a command line: they go.
  std::string target = config.file_path;
  // "\"/tmp/a b.txt\" extra" becomes "/tmp/a b.txt": both quotes and everything after the closing
  // one are dropped.
  if (!target.empty() && target.front() == '"') {
    target.erase(0, 1);
    const size_t quote = target.find('"');
    if (quote != std::string::npos) target.erase(quote);
  }
  int result = 0;
  // A web address goes to the browser first and, should that fail, is
  // opened as a document: both are xdg-open here.
  if (config.file_path.rfind("http", 0) == 0) result = OpenWithXdgOpen(starter, target, wait);
  // This also runs when the first branch did not run (result 0), so an address that fails is tried
  // twice.
  if (result <= 32) result = OpenWithXdgOpen(starter, target, wait);
  if (result <= 32) {
    *error = FormatMessage(kCannotOpen, config.file_path.c_str(), result);
    return false;
  }
  return true;
}

std::string SendOpenDescription() { return Message(msg::kDescribeSendOpen); }
std::string SendOpenWebDescription() { return Message(msg::kDescribeSendOpenWeb); }

std::string OpenSpecificDescription(std::string_view configuration) {
  return FormatMessage(kOpensPath, ReadOpenConfig(configuration).file_path.c_str());
}

bool SendPost(std::string_view configuration, std::string_view message, const HttpOptions& options,
              int log_data, std::string* out_message, std::string* error) {
  UrlSourceConfig config;
  ReadUrlSourceConfig(configuration, &config);
  HttpCall call;
  call.url = config.url;
  call.verb = "POST";
  // Type 2 posts the configured data; otherwise the alert is posted up to its first zero byte.
  call.post_data = config.type == 2 ? config.post_data : std::string(AsText(message));
  // Credentials are set only when a user is configured.
  if (!config.user.empty()) {
    call.user = config.user;
    call.password = config.password;
  }
  const HttpResult result = PerformHttp(call, options);
  // Only a transport failure fails the send; the HTTP status is not examined.
  if (result.result != 0) {
    *error = Message(result.result);
    return false;
  }
  std::string answer(AsText(result.body));
  if (!answer.empty() && log_data > 0) {
    // A log_data of 100 keeps at most 99 bytes of the answer.
    const size_t limit = static_cast<size_t>(log_data) - 1;
    if (answer.size() > limit) answer.resize(limit);
    *out_message = FormatMessage(kPostOutput, answer.c_str());
  }
  return true;
}

std::string SendPostDescription() { return Message(msg::kDescribeSendPost); }

std::string SendPostSpecificDescription(std::string_view configuration) {
  UrlSourceConfig config;
  ReadUrlSourceConfig(configuration, &config);
  std::string url = config.url;
  // An address without a scheme is read as http, so "example.org/x" shows the host example.org.
  if (url.find("://") == std::string::npos) url.insert(0, "http://");
  UrlParts parts;
  if (config.url.empty() || !SplitUrl(url, kDialogHostLimit, &parts)) return SendPostDescription();
  return FormatMessage(kPostSite, parts.host.c_str());
}

SenderDialogCheck CheckRunDialog(const RunDialogFields& fields, Disk& disk) {
  if (fields.application.empty()) return Refuse(kAppMissing);
  RunConfig config;
  // Expanded now, so the stored configuration holds the expanded path and ApplicationExists checks
  // that same path.
  config.application = ExpandEnvironment(fields.application);
  config.parameters = fields.parameters;
  // The save path and clean_up are kept only when saving is chosen; otherwise both stay empty or
  // false.
  if (fields.save) {
    config.save_into = ExpandEnvironment(fields.save_into);
    if (config.save_into.empty()) return Refuse(msg::kFilePathMissing);
    config.clean_up = fields.clean_up;
  }
  config.is_foreground = fields.is_foreground;
  SenderDialogCheck check = Accept(WriteRunConfig(config));
  // A missing application does not refuse. The configuration is still returned with kAsk, so the
  // user can confirm it.
  if (!ApplicationExists(config.application, disk)) {
    check.outcome = SenderDialogCheck::Outcome::kAsk;
    check.message = FormatMessage(msg::kAppNotFound, config.application.c_str());
  }
  return check;
}

SenderDialogCheck CheckOpenDialog(const OpenDialogFields& fields) {
  if (fields.file_path.empty()) return Refuse(msg::kFilePathMissing);
  return Accept(WriteOpenConfig({fields.file_path, fields.is_new_window}));
}

SenderDialogCheck CheckOpenWebDialog(const OpenDialogFields& fields) {
  if (fields.file_path.empty()) return Refuse(msg::kFilePathMissing);
  // The web variant normalizes the address before storing it; the file variant stores the path as
  // typed.
  return Accept(WriteOpenConfig({NormalizeUrl(fields.file_path), fields.is_new_window}));
}

}  // namespace vlm
