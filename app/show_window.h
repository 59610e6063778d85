// Getting back into the main window from a terminal (`velmorant --show` or
// a second start): the running instance answers with the address that
// carries the key, which is printed for the user, and with a desktop
// session ($DISPLAY or $WAYLAND_DISPLAY) the desktop's browser is asked to
// open the address without the key (xdg-open): command lines are visible to
// other users of the computer, and a browser let in before carries the key
// in its cookie. A missing xdg-open is not an error; the address is printed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vlm {

// The instance's answer to "show": one line with the address, or empty
// when the main window is off.
std::string ShowAnswer(std::string_view entry_url);
// The address in such an answer, without its key; empty when none.
std::string AddressWithoutKey(std::string_view answer);
bool HasDesktopSession(const std::function<const char*(const char*)>& environment);
// Prints `answer` and opens its address when a desktop session is there.
void ShowMainWindow(std::string_view answer,
                    const std::function<const char*(const char*)>& environment,
                    ProcessStarter& starter);

}  // namespace vlm
