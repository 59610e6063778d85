// Numbers of the use cases' messages in the string table. The main window
// shows them as they are; the command line words most refusals its own way.
#pragma once

namespace vlm::msg {

constexpr int kUiNoSuchAlert = 3003;
constexpr int kUiCopyName = 3007;
constexpr int kUiCannotSave = 3009;
constexpr int kUiExportTooLarge = 3016;
constexpr int kUiPluginMissing = 3018;
constexpr int kUiRunsProgram = 3019;
constexpr int kUiRunsProgramWith = 3020;
constexpr int kUiOpensFile = 3021;
constexpr int kUiWritesFile = 3022;
constexpr int kUiDeletesFile = 3023;
constexpr int kUiExternalPlugin = 3024;
constexpr int kUiPlaysSound = 3025;
constexpr int kUiNoPrograms = 3029;
constexpr int kUiInternalError = 3032;
constexpr int kUiWritesFileWhenRun = 3037;

// Imports with a configuration wizard.
constexpr int kWizardNeedsWindow = 3505;

}  // namespace vlm::msg
