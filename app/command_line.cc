#include "app/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/alert_file.h"
#include "platform/file_cipher.h"
#include "platform/paths.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/timestamp.h"
#include "plugins/settings_store.h"

namespace vlm {
namespace {

constexpr char kSilentStart[] = "SILENT_MODE_START";

const char kUsage[] =
    "Usage: velmorant [COMMAND]\n"
    "\n"
    "Velmorant gathers information (web pages, files, mailboxes), tests it and\n"
    "delivers alerts by e-mail, SMS, pop-ups, programs or web posts.\n"
    "\n"
    "Commands:\n"
    "  FILE [SILENT_MODE_START]   import a notification file into the data folder\n"
    "                             (quietly with SILENT_MODE_START)\n"
    "  --list                     one line per notification: id, name, state, next due time\n"
    "  --export ID PATH           write notification ID as plain text to PATH\n"
    "  --help                     show this help\n"
    "  --version                  show the version\n"
    "\n"
    "Environment:\n"
    "  VELMORANT_HOME             the base folder (default: the program's folder)\n"
    "  VELMORANT_REGISTRY         the settings file\n"
    "                             (default: $XDG_CONFIG_HOME/velmorant/registry.ini)\n";

// What every command needs: settings, folders, the keyed file cipher.
struct Startup {
  Startup() : registry(Registry::DefaultPath()), settings(registry, RealDisk()) {}
  Registry registry;
  SettingsStore settings;
  Folders folders;
  AlertStore store;
};

bool Prepare(Startup* s, std::string* error) {
  if (!s->settings.Load({BaseFolder(), ProgramPath(), AutostartPath()}, error)) return false;
  s->folders = s->settings.settings().folders;
  std::string id;
  if (!EnsureInstallationId(s->registry, &id, error)) return false;
  KeyCipherContexts(id);
  s->store.base_folder = s->folders.base;
  s->store.temp_folder = s->folders.temp;
  s->store.default_delivery = ReadDefaultDelivery(RealDisk(), s->folders.data);
  return true;
}

// The next time the notification falls due, as the engine would place it.
std::string NextDueText(const AlertRecord& record, TimeStamp now) {
  if (record.status.state != 0) return "-";
  const TimeStamp midnight = StartOfDay(now);
  const TimeStamp from = record.status.query_time < midnight
                             ? midnight
                             : record.status.query_time + 5 * kTicksPerSecond;
  TimeStamp next = 0;
  if (NextOccurrence(record.schedule, from, &next) != NextAnswer::kFound) return "-";
  if (next < now && NextOccurrence(record.schedule, now, &next) != NextAnswer::kFound) return "-";
  return FormatTimeStamp(next);
}

int List(Startup& s) {
  const TimeStamp now = Now();
  for (const AlertRecord& r : LoadAllAlerts(s.store, s.folders.data)) {
    std::printf("%s\t%s\t%d\t%s\n", r.id.c_str(), r.name.c_str(), r.status.state,
                NextDueText(r, now).c_str());
  }
  return 0;
}

int Export(Startup& s, const std::string& id, const std::string& path) {
  AlertRecord record;
  std::string error;
  if (!LoadAlertFile(s.store, AlertFilePath(s.folders.data, id), {}, &record, &error)) {
    std::fprintf(stderr, "velmorant: no notification %s in %s%s%s\n", id.c_str(),
                 s.folders.data.c_str(), error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  if (!ExportAlert(s.store, record, path, &error)) {
    std::fprintf(stderr, "velmorant: cannot export to %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

int Import(Startup& s, const std::string& path, bool quiet) {
  if (!quiet) {
    // The configuration wizards of imported notifications run in the main
    // window; from the terminal the import goes on without them.
    s.store.show_message = [](const std::string&, const std::string& text) {
      std::printf("%s\n", text.c_str());
    };
  }
  std::string contents;
  std::string error;
  if (!RealDisk().ReadFile(path, 1, &contents, &error)) {
    std::printf("Failed: %s\n", error.c_str());
    return 1;
  }
  AlertRecord record;
  if (!LoadAlertFile(s.store, path, {true, quiet}, &record, &error)) {
    std::printf("%s\n", FormatMessage(msg::kImportMalformed, error.c_str()).c_str());
    return 1;
  }
  if (!SaveAlert(s.store, record, s.folders.data, &error)) {
    std::printf("Failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", FormatMessage(msg::kImportSaved, record.name.c_str()).c_str());
  return 0;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("velmorant %s\n", VELMORANT_VERSION);
    return 0;
  }
  Startup startup;
  std::string error;
  if (!Prepare(&startup, &error)) {
    std::fprintf(stderr, "velmorant: %s\n", error.c_str());
    return 1;
  }
  if (args.empty() || args[0] == kSilentStart || args[0] == "lomxo08057207") {
    std::printf("Velmorant %s: data folder %s\n", VELMORANT_VERSION, startup.folders.data.c_str());
    return List(startup);
  }
  if (args[0] == "--list" && args.size() == 1) return List(startup);
  if (args[0] == "--export" && args.size() == 3) return Export(startup, args[1], args[2]);
  if (args[0].rfind("--", 0) == 0 || args.size() > 2 ||
      (args.size() == 2 && args[1] != kSilentStart)) {
    std::fprintf(stderr, "velmorant: unknown command line\n\n%s", kUsage);
    return 2;
  }
  return Import(startup, args[0], args.size() == 2);
}

}  // namespace vlm
