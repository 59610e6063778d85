// The string table: every numbered message of the program, in one place.
// Code uses messages by number (the constants below name the numbers that
// have no number of their own in the product's documentation).
#pragma once

#include <string>

namespace vlm {

// The text of message `id`; an empty text for an unknown id.
const char* Message(int id);

// Formats message `id` with printf arguments. The formats are ours, never
// data, so the unchecked form is safe here.
template <typename... Args>
std::string FormatMessage(int id, Args... args);

namespace msg {
// Wherever memory runs out.
constexpr int kOutOfMemory = 106;  // "The system is out of memory. ..."

// Importing and loading notifications.
constexpr int kImportSaved = 2001;      // "Success: Saved the alert %s."
constexpr int kImportMalformed = 2002;  // "Failed: Alert file is malformed; tag %s has problems."
constexpr int kImportLoaded = 2003;     // "Successfully loaded the alerter!"
constexpr int kWizardCancelled = 2004;  // "Wizard cancelled!"
constexpr int kFileChanged = 2005;      // "File changed!"
constexpr int kAppCaption = 2006;       // "Velmorant"
constexpr int kAlertTooLargeToStore = 2007;
// A plug-in named by key that the registry cannot load.
constexpr int kPluginMissing = 573;  // "Unable to load the plugin component"
constexpr int kMadeFileOutside = 2008;
constexpr int kMadeFileExists = 2009;

// Schedule descriptions.
constexpr int kDescDaily = 2101;
constexpr int kDescEveryWeekday = 2102;
constexpr int kDescWeekly = 2103;
constexpr int kDescMonthly = 2104;
constexpr int kDescYearly = 2105;
constexpr int kDescRelative = 2106;
constexpr int kDescRelativeYearly = 2107;
constexpr int kDescInvalid = 2108;
constexpr int kDescUntil = 2109;
constexpr int kDescEffective = 2110;
constexpr int kDescOccurrences = 2111;
constexpr int kDescAt = 2112;
constexpr int kDescFromTo = 2113;

// Schedule validation.
constexpr int kBadDayFrequency = 2121;
constexpr int kEndTimeBeforeStart = 2122;
constexpr int kEndDateBeforeStart = 2123;
constexpr int kNoWeekday = 2124;
constexpr int kBadMonthly = 2125;
constexpr int kShortMonths = 2126;
constexpr int kBadFrequency = 2127;
constexpr int kBadYearlyDay = 2128;

// Plug-in pickers' prompts, by kind.
constexpr int kPickInformation = 2200;
constexpr int kPickTest = 2201;
constexpr int kPickFormat = 2202;
constexpr int kPickSend = 2203;

// Descriptions of the built-in plug-ins, by their Description entry.
constexpr int kDescribeUrl = 2210;
constexpr int kDescribeLevelUrl = 2211;
constexpr int kDescribeFile = 2212;
constexpr int kDescribeMsgBld = 2213;
constexpr int kDescribeMsgFile = 2214;
constexpr int kDescribeAdvFormat = 2215;
constexpr int kDescribeXSLFormat = 2216;
constexpr int kDescribeSendMail = 2217;
constexpr int kDescribeSendPop = 2218;
constexpr int kDescribeSendMulti = 2219;
constexpr int kDescribeSendRun = 2220;
constexpr int kDescribeSendOpen = 2221;
constexpr int kDescribeSendOpenWeb = 2222;
constexpr int kDescribeSendPost = 2223;
constexpr int kDescribeSendSMS = 2224;
constexpr int kDescribeTestOr = 2225;
constexpr int kDescribeTestRegExp = 2226;
constexpr int kDescribeTestRun = 2227;

// Web-page and file sources: descriptions and property dialog checks.
constexpr int kUrlSourceSite = 2400;   // "Gets the information from the web site: %s"
constexpr int kFileSourceFile = 2401;  // "Gets the information from the file: %s"
constexpr int kFilePathMissing = 2402;
constexpr int kAppPathMissing = 2403;
constexpr int kAppNotFound = 2404;
constexpr int kDataFileNotFound = 2405;

// The alert engine's run log and failure notice.
constexpr int kRunProcessing = 2300;
constexpr int kRunSendPeriodSkip = 2301;
constexpr int kRunGathering = 2302;
constexpr int kRunGatherFailed = 2303;
constexpr int kRunGatherRetry = 2304;
constexpr int kRunGathered = 2305;
constexpr int kRunGatheredData = 2306;
constexpr int kRunBuilding = 2307;
constexpr int kRunBuilt = 2308;
constexpr int kRunBuildFailed = 2309;
constexpr int kRunSending = 2310;
constexpr int kRunDuplicate = 2311;
constexpr int kRunSendFailed = 2312;
constexpr int kRunSendRetry = 2313;
constexpr int kRunSent = 2314;
constexpr int kNoticeReason = 2315;
constexpr int kNoticeSending = 2316;
constexpr int kNoticeFailed = 2317;
constexpr int kNoticeCaption = 2318;
constexpr int kTestUnavailable = 2319;

// Stored notifications that cannot be read at start.
constexpr int kUnreadableAlertLog = 2330;
constexpr int kUnreadableAlertsHeading = 2331;
constexpr int kUnreadableAlertReason = 2332;
// Writes of a run's records that failed.
constexpr int kStatusWriteFailed = 2333;
constexpr int kRunLogWriteFailed = 2334;

// Mail delivery: connection failures for logs, the encoding debug line.
constexpr int kMailCannotResolve = 2500;
constexpr int kMailCannotConnect = 2501;
constexpr int kMailNoStartTls = 2502;
constexpr int kMailStartTlsRefused = 2503;
constexpr int kMailTlsHandshake = 2504;
constexpr int kMailTlsSetup = 2505;
constexpr int kMailEncodingTook = 2506;
constexpr int kMailTimeLimit = 2507;
constexpr int kMailAuthTooLong = 2508;

// A built-in plug-in's entry point that stopped on an exception.
constexpr int kEntryFailed = 2710;         // "... stopped on an unexpected error: %s"
constexpr int kEntryFailedUnknown = 2711;  // "... stopped on an unexpected error."

// The mail reader companion, quib.
constexpr int kQuibUsage = 2800;
constexpr int kQuibBadServer = 2801;
constexpr int kQuibBadUser = 2802;
constexpr int kQuibBadPassword = 2803;
constexpr int kQuibBadKeywords = 2804;
constexpr int kQuibBadOption = 2805;
constexpr int kQuibCannotConnect = 2806;
constexpr int kQuibLoginRefused = 2807;
constexpr int kQuibBadAnswer = 2808;
constexpr int kQuibCannotRead = 2809;
constexpr int kQuibCannotWrite = 2810;
constexpr int kQuibConnected = 2811;
constexpr int kQuibReported = 2812;
}  // namespace msg

std::string StrPrintfUnchecked(const char* format, ...);

template <typename... Args>
std::string FormatMessage(int id, Args... args) {
  return StrPrintfUnchecked(Message(id), args...);
}

}  // namespace vlm
