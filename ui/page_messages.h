// Numbers of the main window's messages in the string table.
#pragma once

#include "usecases/usecase_messages.h"

namespace vlm::msg {

// Each number keys a text in the string table, read through Message or FormatMessage. A value must
// stay in step with the table, since changing it changes the text every caller shows.
constexpr int kUiNeedsToken = 3000;
constexpr int kUiForeignRequest = 3001;
constexpr int kUiMissingFormToken = 3002;
constexpr int kUiEnabled = 3004;
constexpr int kUiDisabled = 3005;
constexpr int kUiDeleted = 3006;
constexpr int kUiDuplicated = 3008;
constexpr int kUiFileTooLarge = 3010;
constexpr int kUiChooseFile = 3011;
constexpr int kUiImportGone = 3012;
constexpr int kUiBadDateTime = 3013;
constexpr int kUiBadOccurrences = 3014;
constexpr int kUiScheduleSaved = 3015;
constexpr int kUiStopping = 3017;
// TestRunPage picks one of these three by the run's outcome, and only kUiTestFailed is shown as an
// error.
constexpr int kUiTestSent = 3026;
constexpr int kUiTestNotSent = 3027;
constexpr int kUiTestFailed = 3028;
constexpr int kUiNotFound = 3030;
constexpr int kUiTooLarge = 3031;
// ListPage formats this with the notification's name to build the delete confirmation.
constexpr int kUiDeleteQuestion = 3033;
// kUiNoAlerts fills the empty list page, and kUiNoActivity serves both empty parts of the activity
// page.
constexpr int kUiNoAlerts = 3034;
constexpr int kUiNoActivity = 3035;
constexpr int kUiConfigurationTooLong = 3036;
constexpr int kUiHeadersTooLarge = 3038;
constexpr int kUiTooManyConnections = 3039;
constexpr int kUiTooSlow = 3040;

// Creating and editing notifications.
constexpr int kUiNameMissing = 3100;
// The blocks below begin at 3100, 3200, 3300 and 3350, one for each area the comments name.
constexpr int kUiConditionTypeMissing = 3101;
constexpr int kUiCreated = 3102;
constexpr int kUiChangesSaved = 3103;
constexpr int kUiDraftGone = 3104;
constexpr int kUiBadWholeNumber = 3106;
constexpr int kUiTestsChangedElsewhere = 3107;
constexpr int kUiHistoryCleared = 3108;
constexpr int kUiPickPlugin = 3109;
constexpr int kUiNoTests = 3110;
constexpr int kUiNoPluginsOfKind = 3111;
constexpr int kUiPartKept = 3112;

// The plug-in forms.
constexpr int kUiNumberOutOfRange = 3200;

// The settings pages.
constexpr int kUiSettingsSaved = 3300;
constexpr int kUiTakesEffectAtStart = 3301;
constexpr int kUiBadLogClean = 3302;
constexpr int kUiBadLogData = 3303;
constexpr int kUiBadThreadAmount = 3304;
constexpr int kUiPictureMissing = 3305;
constexpr int kUiPictureUnreadable = 3306;
constexpr int kUiSettingTooLong = 3307;
constexpr int kUiSettingControlCharacters = 3308;
constexpr int kUiBadMailServer = 3309;
constexpr int kUiBadMailSecurity = 3310;
constexpr int kUiBadRelayUrl = 3311;
constexpr int kUiRetypePassword = 3312;
constexpr int kUiChooseSender = 3313;
constexpr int kUiNotASender = 3314;
constexpr int kUiNoDefaultDelivery = 3315;
constexpr int kUiSettingsNotSaved = 3316;
constexpr int kUiNoSettings = 3317;

// Pop-up alerts: the preference form and the windows of the pages.
constexpr int kUiSnoozeHelp = 432;
// These four lie below the 3000 range that holds the rest of this list.
constexpr int kUiMessageHelp = 433;
constexpr int kUiAlertTitle = 710;
constexpr int kUiTipHelp = 711;
constexpr int kUiPopupTitle = 3350;
constexpr int kUiPopupIsTip = 3351;
constexpr int kUiPopupCloseAfter = 3352;
constexpr int kUiPopupSeconds = 3353;
constexpr int kUiPopupTopMost = 3354;
constexpr int kUiBadCloseTime = 3355;
constexpr int kUiYouHaveAnAlert = 3356;
constexpr int kUiSnoozeFor = 3357;
constexpr int kUiMinutes = 3358;
constexpr int kUiSnooze = 3359;
constexpr int kUiClose = 3360;
constexpr int kUiCloseTip = 3361;
constexpr int kUiBadSnooze = 3364;

}  // namespace vlm::msg
