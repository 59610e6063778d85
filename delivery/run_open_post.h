// The small senders: running a program (also as a test of the gathered
// data), opening a file or web page with its associated application, and
// posting the alert to a web address. Their configurations, descriptions and
// the checks of their dialogs. Programs start through a ProcessStarter with
// an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/process.h"
#include "plugins/builtin_keys.h"
#include "plugins/http_request.h"

namespace vlm {

// Outcomes of a start in the shell's terms: above 32 it started, 32 or less
// is the reason it did not.
inline constexpr int kShellStarted = 42;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellNoAssociation = 31;

// Exit codes the run test reports for a program it could not see end.
inline constexpr int kStillActive = 259;
inline constexpr int kExitUnknown = -1;

// The run test gives the program this long.
inline constexpr std::chrono::milliseconds kTestRunWait{60'000};
// How long opening waits for xdg-open to say whether it found an application.
inline constexpr std::chrono::milliseconds kOpenWait{10'000};

struct RunConfig {
  std::string application;     // program, script or document
  std::string parameters;      // one string, split as a Windows command line is
  std::string save_into;       // the data goes into this file first; empty: none
  bool clean_up = false;       // the clean-up deletes save_into
  bool is_foreground = false;  // false: detached, standard streams on /dev/null
};
RunConfig ReadRunConfig(std::string_view text);
// application, parameters, save_into, clean_up, is_foreground in that order.
std::string WriteRunConfig(const RunConfig& config);

// Starts the application without waiting for it. A save_into that cannot be
// written gives `message` 650 and the start goes on; a start that fails
// gives `error` 651 with the shell result.
bool SendRun(std::string_view configuration, std::string_view message, ProcessStarter& starter,
             std::string* out_message, std::string* error, Disk& disk = RealDisk());
// Deletes save_into when clean_up is set.
void CleanupRun(std::string_view configuration, Disk& disk = RealDisk());
std::string SendRunDescription();
// "Runs <application>"; the run test describes itself the same way.
std::string RunSpecificDescription(std::string_view configuration);

// The run test: saves the data like SendRun, starts the application and
// waits for it at most `wait`. Exit code 0 passes; any other (259 for a
// program still running, -1 for one whose status cannot be read) fails
// with 695.
bool TestRun(std::string_view configuration, std::string_view data, ProcessStarter& starter,
             std::chrono::milliseconds wait, std::string* message, std::string* error,
             Disk& disk = RealDisk());
std::string TestRunDescription();

struct OpenConfig {
  std::string file_path;       // file path or web address
  bool is_new_window = false;  // kept for the dialog; opening ignores it
};
OpenConfig ReadOpenConfig(std::string_view text);
std::string WriteOpenConfig(const OpenConfig& config);

// Opens a file or web address with its associated application: xdg-open
// gets `target` as its one argument (never a shell, so no address or path
// can inject a command) and is given `wait` to report failure. Returns a
// shell result: above 32 it opened, else 2 (no xdg-open) or xdg-open's own
// failure code.
int OpenWithXdgOpen(ProcessStarter& starter, std::string_view target,
                    std::chrono::milliseconds wait);

// Opens file_path with xdg-open, which gets it as its one argument. A web
// address is tried a second time when the first attempt fails. Failure
// gives 653 with the shell result.
bool SendOpen(std::string_view configuration, ProcessStarter& starter,
              std::chrono::milliseconds wait, std::string* error);
std::string SendOpenDescription();
std::string SendOpenWebDescription();
std::string OpenSpecificDescription(std::string_view configuration);

// Posts the alert message (or, with type 2, the configured post_data) to
// the web source configuration's url. On success a text answer, cut to
// `log_data` - 1 characters, becomes message 646; a `log_data` of 0 or less
// logs nothing. A failure gives the text of the request's result id.
bool SendPost(std::string_view configuration, std::string_view message, const HttpOptions& options,
              int log_data, std::string* out_message, std::string* error);
std::string SendPostDescription();
// Names the site of the url ("http://" assumed when it has no scheme).
std::string SendPostSpecificDescription(std::string_view configuration);

// What a dialog's OK leads to.
struct SenderDialogCheck {
  enum class Outcome { kAccept, kRefuse, kAsk };
  Outcome outcome = Outcome::kRefuse;
  // kRefuse: shown while the dialog stays open. kAsk: a Yes/No question;
  // Yes takes `configuration`, No returns to the application field.
  std::string message;
  std::string configuration;  // kAccept and kAsk
};

struct RunDialogFields {
  std::string application;
  std::string parameters;
  bool save = false;  // "Save the data into a file"
  std::string save_into;
  bool clean_up = false;
  bool is_foreground = false;
};
// The run dialog (sender and test): the application must be given (647),
// and with the save box the file too (105); both are stored with the
// environment expanded. An application that cannot be found is asked
// about (648).
SenderDialogCheck CheckRunDialog(const RunDialogFields& fields, Disk& disk = RealDisk());

struct OpenDialogFields {
  std::string file_path;
  bool is_new_window = false;
};
// The open-file dialog: the path must be given (105).
SenderDialogCheck CheckOpenDialog(const OpenDialogFields& fields);
// The web-page dialog: the address must be given (105); backslashes become
// slashes and an address without "http:" or "https:" gets "http://".
SenderDialogCheck CheckOpenWebDialog(const OpenDialogFields& fields);

}  // namespace vlm
