// Numbers of the messages of the import wizards, the e-mail setup and the
// built-in templates in the string table.
#pragma once

#include "usecases/usecase_messages.h"

namespace vlm::msg {

// Configuration wizards of imports.
constexpr int kWizardEmptyAnswer = 3500;
constexpr int kWizardCancelQuestion = 3501;
constexpr int kHtmlWizardCancelQuestion = 3502;
constexpr int kWizardCaption = 3503;
constexpr int kWizardHandedToWindow = 3504;
constexpr int kImportNeedsWebAddress = 3506;
constexpr int kWizardGone = 3507;
constexpr int kImportDownloadFailed = 3508;
constexpr int kWizardWaiting = 3509;

// E-mail notification setup.
constexpr int kMailNoServer = 3510;
constexpr int kMailNoUser = 3511;
constexpr int kMailNoKeywords = 3512;
constexpr int kMailNoSenderKeywords = 3513;
constexpr int kMailTesting = 3514;
constexpr int kMailTestCannotRun = 3515;
constexpr int kMailTestConnected = 3516;
constexpr int kMailTestNoConnection = 3517;
constexpr int kMailTestRefused = 3518;
constexpr int kMailTestBadAnswer = 3519;
constexpr int kTemplateCreated = 3520;
constexpr int kSetupGone = 3521;

// Built-in templates.
constexpr int kReminderNoName = 3530;
constexpr int kReminderNoText = 3531;
constexpr int kReminderCannotWrite = 3532;
constexpr int kServiceUrlMissing = 3533;
constexpr int kServiceJoke = 3534;  // the six kinds follow in order
constexpr int kNoSuchService = 3540;

}  // namespace vlm::msg
