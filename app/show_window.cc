/*
 * Builds and reads the instance's one-line answer to "show". ShowMainWindow prints the answer
 * unchanged, cuts the address out of it, and starts xdg-open with that address only when DISPLAY
 * or WAYLAND_DISPLAY is set and not empty; a failure to start is not reported.
 */
#include "app/show_window.h"

#include <cstdio>

#include "app/app_messages.h"
#include "platform/messages.h"

namespace vlm {

std::string ShowAnswer(std::string_view entry_url) {
  if (entry_url.empty()) return "";
  return FormatMessage(msg::kShowAddress, std::string(entry_url).c_str()) + "\n";
}

std::string AddressWithoutKey(std::string_view answer) {
  const size_t start = answer.find("http://");
  if (start == std::string_view::npos) return "";
  std::string_view address = answer.substr(start);
  address = address.substr(0, address.find_first_of(" \r\n"));
  return std::string(address.substr(0, address.find('?')));
}

bool HasDesktopSession(const std::function<const char*(const char*)>& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = environment(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void ShowMainWindow(std::string_view answer,
                    const std::function<const char*(const char*)>& environment,
                    ProcessStarter& starter) {
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fflush(stdout);
  const std::string address = AddressWithoutKey(answer);
  if (address.empty() || !HasDesktopSession(environment)) return;
  std::unique_ptr<Process> process;
  std::string error;
  starter.Start({"xdg-open", {address}, true}, &process, &error);
}

}  // namespace vlm
