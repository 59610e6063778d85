// Numbers of the string-table messages that start-up, the running instance
// and the uninstall command print.
#pragma once

namespace vlm::msg {

constexpr int kAlreadyRunning = 2900;  // the second start, which ends at once
constexpr int kAskedToShow = 2901;     // the running instance, on "show"
constexpr int kUninstallQuestion = 2902;
constexpr int kUninstallNeedsYes = 2903;
constexpr int kUninstallDeclined = 2904;
constexpr int kUninstallStopped = 2905;
constexpr int kUninstallStillRunning = 2906;
constexpr int kUninstallSettings = 2907;     // key, settings file
constexpr int kUninstallAutostart = 2908;    // entry path
constexpr int kUninstallRemoved = 2909;      // path
constexpr int kUninstallKeptForeign = 2910;  // folder holding files not made by us
constexpr int kUninstallNotOurs = 2911;      // "/", $HOME and the like
constexpr int kUninstallCannot = 2912;       // path, reason
constexpr int kUninstallNoInstaller = 2913;  // the product code
constexpr int kUninstallDone = 2914;
constexpr int kUninstallPartly = 2915;
constexpr int kQuitTimedOut = 2916;        // seconds
inline constexpr int kShowAddress = 4530;  // the main window's address with its key

}  // namespace vlm::msg
