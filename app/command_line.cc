/*
 * Turns the process arguments into an exit code. A few commands (--help, --version, --show,
 * --quit, --health) are settled before any settings load; every other command runs only after
 * Startup::Load succeeds and the crash handler is installed. Commands that touch what the running
 * instance owns are first offered to it through Forward, which prints the instance's decoded
 * answer. Only when no instance answers is the same work done in this process, through the
 * functions of commands.h. With no command, or a start word, the process becomes the instance
 * itself through RunInstance, and every usage error returns 2.
 */
#include "app/command_line.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/commands.h"
#include "app/history_command.h"
#include "app/running_instance.h"
#include "app/show_window.h"
#include "app/startup.h"
#include "app/uninstall.h"
#include "engine/health_messages.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/recovery.h"

namespace vlm {
namespace {

// Accepted both as the first argument, for a quiet start, and as the only argument allowed after
// an import file.
constexpr char kSilentStart[] = "SILENT_MODE_START";
// `--quit` returns once the instance has ended, or gives up after this.
constexpr auto kQuitLimit = std::chrono::seconds(10);

const char kUsage[] =
    "Usage: velmorant [COMMAND]\n"
    "\n"
    "Velmorant gathers information (web pages, files, mailboxes), tests it and\n"
    "delivers alerts by e-mail, SMS, pop-ups, programs or web posts.\n"
    "\n"
    "Without a command (or with SILENT_MODE_START) it runs in the foreground\n"
    "until Ctrl-C or `velmorant --quit`.\n"
    "\n"
    "Commands:\n"
    "  FILE [SILENT_MODE_START]   import a notification file into the data folder\n"
    "                             (quietly with SILENT_MODE_START)\n"
    "  --import FILE              import a notification file quietly (as SILENT_MODE_START)\n"
    "  --list [--json]            one line per notification: id, name, state, next due time;\n"
    "                             with --json the list as the API gives it\n"
    "  --health                   exit 0 when every notification is healthy, 1 when\n"
    "                             some fail, are overdue or wait in the outbox, 2 when\n"
    "                             no instance runs\n"
    "  --run ID|all [--force] [--json]\n"
    "                             run one notification, or every active one, now;\n"
    "                             a disabled one only with --force; --json prints the\n"
    "                             outcome and its steps as JSON\n"
    "  --history ID [--csv]       the runs recorded of notification ID, oldest first: time,\n"
    "                             outcome, size of the stored data (- when unchanged);\n"
    "                             with --csv its picked values (time,tag,value)\n"
    "  --export ID PATH|- [--include-secrets]\n"
    "                             write notification ID as plain text to PATH (- for\n"
    "                             standard output); tokens and passwords of senders\n"
    "                             only with --include-secrets\n"
    "  --plugins                  one line per plug-in: key, type, description\n"
    "  --enable ID, --disable ID, --delete ID\n"
    "                             change or remove notification ID\n"
    "  --install-plugin PATH      install the plug-in described in PATH\n"
    "  /install_plugin PATH       the same\n"
    "  /uninstall_alerter [CODE] [--yes]\n"
    "                             remove the settings, the autostart entry and the data,\n"
    "                             log and temporary folders; asks first unless --yes\n"
    "  --show                     print the main window's address with its key and\n"
    "                             open the main window when a desktop is running\n"
    "  --quit                     stop the running instance and wait until it has ended\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n"
    "\n"
    "Environment:\n"
    "  VELMORANT_HOME             the base folder (default: the program's folder)\n"
    "  VELMORANT_REGISTRY         the settings file\n"
    "                             (default: $XDG_CONFIG_HOME/velmorant/registry.ini)\n";

// Every usage error goes through here, so exit code 2 (as kUsage documents) is given in one place.
int Usage(const std::string& reason) {
  std::fprintf(stderr, "velmorant: %s (see --help)\n", reason.c_str());
  return 2;
}

// Because text is taken by reference, a command called in the same argument list, as in
// Print(ListCommand(startup, &out), out), has filled it by the time it is written.
int Print(int code, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return code;
}

// Hands a request to the running instance. False when none runs.
bool Forward(const std::string& request, int* code) {
  // Three results: no instance gives false and leaves code untouched; a send failure or an
  // undecodable answer gives true with code 1 and a message on stderr; otherwise the decoded code
  // is stored and the text goes to stdout. A caller that gets true must not repeat the work
  // locally.
  std::string answer, error, text;
  switch (SendToInstance(RuntimeFolder(), request, &answer, &error, -1)) {
    case InstanceReply::kNoInstance: return false;
    case InstanceReply::kFailed:
      std::fprintf(stderr, "velmorant: %s\n", error.c_str());
      *code = 1;
      return true;
    case InstanceReply::kAnswered: break;
  }
  if (!DecodeAnswer(answer, code, &text)) {
    std::fprintf(stderr, "velmorant: the running instance gave no answer\n");
    *code = 1;
    return true;
  }
  std::fputs(text.c_str(), stdout);
  return true;
}

// Paths are sent to the running instance, which is another process with its own working directory,
// so a relative path is joined to ours: "a.txt" in /home/u becomes "/home/u/a.txt". If getcwd
// fails, the path is returned unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  std::string out = cwd != nullptr ? std::string(cwd) + "/" + path : path;
  std::free(cwd);
  return out;
}

// A one-shot engine for `--run` when no instance runs; its end flushes the
// statuses and the activity log.
int RunHere(Startup& startup, const std::string& which, bool force, bool json) {
  // The engine lives only inside the block, so its end, which writes statuses, history and the
  // activity log, comes before the output is printed.
  const EngineSettings engine_settings = startup.MakeEngineSettings();
  std::string out;
  int code = 0;
  {
    Engine engine(*startup.plugins, RealDisk(), engine_settings);
    // These runs belong in the history as much as the instance's do; the
    // engine's end writes them.
    engine.AddRunObserver(MakeHistoryRecorder(startup, engine));
    code = RunCommand(startup, engine, which, force, &out, json);
    engine.Flush();
  }
  return Print(code, out);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // A recovery restart begins with the signal mask of the thread that
  // crashed; start from a clean one.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Skips the program name, so an empty first means no command at all.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string first = args.empty() ? "" : args[0];
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("velmorant %s\n", VELMORANT_VERSION);
    return 0;
  }
  if (first == "--show") {
    if (args.size() != 1) return Usage(first + " takes no argument");
    std::string answer, error, text;
    int code = 0;
    // Unlike Forward, the decoded text is not simply printed but handed to ShowMainWindow with the
    // environment lookup and a process starter, and a missing instance is an error.
    switch (SendToInstance(RuntimeFolder(), "show", &answer, &error, -1)) {
      case InstanceReply::kNoInstance:
        std::fprintf(stderr, "velmorant: no instance is running\n");
        return 1;
      case InstanceReply::kFailed: std::fprintf(stderr, "velmorant: %s\n", error.c_str()); return 1;
      case InstanceReply::kAnswered: break;
    }
    if (!DecodeAnswer(answer, &code, &text)) {
      std::fprintf(stderr, "velmorant: the running instance gave no answer\n");
      return 1;
    }
    ShowMainWindow(text, ::getenv, RealProcessStarter());
    return code;
  }
  if (first == "--quit") {
    if (args.size() != 1) return Usage(first + " takes no argument");
    int code = 0;
    // Strips the leading "--", so the request sent is "quit".
    if (!Forward(first.substr(2), &code)) {
      std::fprintf(stderr, "velmorant: no instance is running\n");
      return 1;
    }
    // The instance answers at once and then stops; its statuses are on
    // disk once its lock is gone.
    if (first == "--quit" && code == 0 && !WaitForInstanceEnd(RuntimeFolder(), kQuitLimit)) {
      std::fprintf(stderr, "velmorant: %s\n",
                   FormatMessage(msg::kQuitTimedOut, static_cast<int>(kQuitLimit.count())).c_str());
      return 1;
    }
    return code;
  }

  if (first == "--health") {
    if (args.size() != 1) return Usage("--health takes no argument");
    int code = 0;
    // No instance gives exit code 2 with a message on stdout, matching the codes that --help
    // lists.
    if (!Forward("health", &code)) {
      std::printf("%s\n", Message(msg::kHealthNotRunning));
      return 2;
    }
    // 0 healthy, 1 degraded; an instance that cannot say counts as not running.
    return code == 0 || code == 1 ? code : 2;
  }

  // Every command below needs the loaded settings, folders and plug-ins; a load failure ends with
  // 1 before any of them runs.
  Startup startup;
  std::string error;
  if (!startup.Load(&error)) {
    std::fprintf(stderr, "velmorant: %s\n", error.c_str());
    return 1;
  }
  // Installed only here, so the commands above run without it.
  InstallCrashHandler(startup.program_path);

  // A non-empty first word (one of the two start words) makes RunInstance start quietly; any
  // further argument is a usage error.
  if (first.empty() || first == kSilentStart || first == "lomxo08057207") {
    if (args.size() > 1) return Usage("unexpected argument " + args[1]);
    return RunInstance(startup, !first.empty());
  }
  if (first == "/install_plugin" || first == "--install-plugin") {
    if (args.size() != 2) return Usage(first + " takes one path");
    std::string out, err;
    const int code = InstallPluginCommand(startup, args[1], &out, &err);
    std::fputs(err.c_str(), stderr);
    std::fputs(out.c_str(), stdout);
    int ignored = 0;
    // After a successful install the running instance is asked to reload its plug-ins. The
    // outcome, including no instance, is ignored.
    if (code == 0) Forward("reload-plugins", &ignored);
    return code;
  }
  if (first == "/uninstall_alerter") {
    bool yes = false;
    std::string code;
    // --yes may appear any number of times, and the first argument not starting with "--" is taken
    // as the code; a second such argument or any other option is a usage error. For example,
    // "/uninstall_alerter X --yes" gives code "X" with yes set.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--yes") {
        yes = true;
      } else if (code.empty() && args[i].rfind("--", 0) != 0) {
        code = args[i];
      } else {
        return Usage("unexpected argument " + args[i]);
      }
    }
    return UninstallCommand(startup, code, yes, RealDisk());
  }
  if (first == "--list") {
    // JSON only for exactly "--list --json"; any other second argument is a usage error.
    const bool json = args.size() == 2 && args[1] == "--json";
    if (args.size() != 1 && !json) return Usage("--list takes only --json");
    // Read here, as --list is, even when an instance runs: its answers are
    // bounded, and a long list cut short would be JSON no more.
    std::string out;
    if (!json) return Print(ListCommand(startup, &out), out);
    // A null engine makes ListJsonCommand work out the due times itself.
    return Print(ListJsonCommand(startup, nullptr, &out), out);
  }
  if (first == "--plugins") {
    if (args.size() != 1) return Usage("--plugins takes no argument");
    std::string out;
    return Print(PluginsCommand(startup, &out), out);
  }
  if (first == "--export") {
    // Either three arguments, or four with --include-secrets last. "-" writes the text to stdout
    // on success and to stderr on failure; any other path is made absolute first. Export is never
    // forwarded.
    const bool secrets = args.size() == 4 && args[3] == "--include-secrets";
    if (args.size() != 3 && !secrets) {
      return Usage(
          "--export takes an id and a path (- for standard output), then --include-secrets");
    }
    std::string out;
    if (args[2] == "-") {
      const int code = ExportTextCommand(startup, args[1], &out, secrets);
      std::fputs(out.c_str(), code == 0 ? stdout : stderr);
      return code;
    }
    return Print(ExportCommand(startup, args[1], Absolute(args[2]), &out, secrets), out);
  }
  if (first == "--history") {
    const bool csv = args.size() == 3 && args[2] == "--csv";
    if (args.size() != 2 && !csv) return Usage("--history takes an id, then --csv");
    int code = 0;
    // Sent as, for example, "history --csv 7"; read locally only when no instance runs.
    if (Forward(std::string("history ") + (csv ? "--csv " : "") + args[1], &code)) return code;
    std::string out;
    return Print(HistoryCommand(startup, args[1], csv, &out), out);
  }
  if (first == "--run") {
    bool force = false, json = false;
    // Options follow the id, each at most once, so "--run 7 --force --force" is a usage error. A
    // lone "--run" skips the loop and is caught just below.
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--force" && !force) {
        force = true;
      } else if (args[i] == "--json" && !json) {
        json = true;
      } else {
        return Usage("--run takes an id or \"all\", then --force and --json");
      }
    }
    if (args.size() < 2) return Usage("--run takes an id or \"all\", then --force and --json");
    int code = 0;
    // For example "run --json --force 7"; the local one-shot engine is used only when no instance
    // answers.
    if (Forward(std::string("run ") + (json ? "--json " : "") + (force ? "--force " : "") + args[1],
                &code)) {
      return code;
    }
    return RunHere(startup, args[1], force, json);
  }
  if (first == "--enable" || first == "--disable" || first == "--delete") {
    if (args.size() != 2) return Usage(first + " takes an id");
    // The running instance changes the file and its queue together.
    int code = 0;
    // For example "enable 7"; the local fallback passes a null engine, so no queue is updated.
    if (Forward(first.substr(2) + " " + args[1], &code)) return code;
    std::string out;
    if (first == "--delete") return Print(DeleteCommand(startup, nullptr, args[1], &out), out);
    return Print(SetEnabledCommand(startup, nullptr, args[1], first == "--enable", &out), out);
  }
  if (first == "--import") {
    if (args.size() != 2) return Usage("--import takes one file");
    const std::string path = Absolute(args[1]);
    int code = 0;
    // The "1" marks a quiet import, as the plain-file form below sends "1 " or "0 ".
    if (Forward("import 1 " + path, &code)) return code;
    std::string out;
    return Print(ImportCommand(startup, nullptr, path, true, &out), out);
  }
  // Any other "--" word is unknown; past this check the first word is taken as a file to import.
  if (first.rfind("--", 0) == 0) return Usage("unknown option " + first);
  // Only SILENT_MODE_START may follow the file; it makes the import quiet.
  if (args.size() > 2 || (args.size() == 2 && args[1] != kSilentStart)) {
    return Usage("unexpected argument " + args.back());
  }
  const bool quiet = args.size() == 2;
  const std::string path = Absolute(first);
  int code = 0;
  if (Forward(std::string("import ") + (quiet ? "1 " : "0 ") + path, &code)) return code;
  std::string out;
  return Print(ImportCommand(startup, nullptr, path, quiet, &out), out);
}

}  // namespace vlm
