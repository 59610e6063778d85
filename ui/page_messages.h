// Numbers of the main window's messages in the string table.
#pragma once

namespace vlm::msg {

constexpr int kUiNeedsToken = 3000;
constexpr int kUiForeignRequest = 3001;
constexpr int kUiMissingFormToken = 3002;
constexpr int kUiNoSuchAlert = 3003;
constexpr int kUiEnabled = 3004;
constexpr int kUiDisabled = 3005;
constexpr int kUiDeleted = 3006;
constexpr int kUiCopyName = 3007;
constexpr int kUiDuplicated = 3008;
constexpr int kUiCannotSave = 3009;
constexpr int kUiFileTooLarge = 3010;
constexpr int kUiChooseFile = 3011;
constexpr int kUiImportGone = 3012;
constexpr int kUiBadDateTime = 3013;
constexpr int kUiBadOccurrences = 3014;
constexpr int kUiScheduleSaved = 3015;
constexpr int kUiExportTooLarge = 3016;
constexpr int kUiStopping = 3017;
constexpr int kUiPluginMissing = 3018;
constexpr int kUiRunsProgram = 3019;
constexpr int kUiRunsProgramWith = 3020;
constexpr int kUiOpensFile = 3021;
constexpr int kUiWritesFile = 3022;
constexpr int kUiDeletesFile = 3023;
constexpr int kUiExternalPlugin = 3024;
constexpr int kUiPlaysSound = 3025;
constexpr int kUiTestSent = 3026;
constexpr int kUiTestNotSent = 3027;
constexpr int kUiTestFailed = 3028;
constexpr int kUiNoPrograms = 3029;
constexpr int kUiNotFound = 3030;
constexpr int kUiTooLarge = 3031;
constexpr int kUiInternalError = 3032;
constexpr int kUiDeleteQuestion = 3033;
constexpr int kUiNoAlerts = 3034;
constexpr int kUiNoActivity = 3035;
constexpr int kUiConfigurationTooLong = 3036;

}  // namespace vlm::msg
