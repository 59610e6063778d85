// Numbers of the messages of the API, the feed and the command line's
// scripting commands in the string table (4300-4399).
#pragma once

namespace vlm::msg {

inline constexpr int kApiNeedsToken = 4300;
inline constexpr int kApiForeign = 4301;
inline constexpr int kApiTooMany = 4302;      // requests a second
inline constexpr int kApiTooLarge = 4303;     // bytes
inline constexpr int kApiBadJson = 4304;      // parser's reason
inline constexpr int kApiBadField = 4305;     // field, what it must be
inline constexpr int kApiNoSuchAlert = 4306;  // id
inline constexpr int kApiNoSuchRoute = 4307;
inline constexpr int kApiRunsPrograms = 4308;  // the actions, one per line
inline constexpr int kApiDisabled = 4309;
inline constexpr int kApiMalformed = 4310;  // loader's reason
inline constexpr int kApiContentType = 4311;
inline constexpr int kApiCannotSave = 4312;  // reason
inline constexpr int kApiNeedsWizard = 4313;
inline constexpr int kApiFeedNeedsKey = 4314;
inline constexpr int kApiInternal = 4315;
inline constexpr int kApiNotRun = 4316;
inline constexpr int kApiKept = 4317;  // the publisher keeps a part
inline constexpr int kApiOff = 4318;   // no registry: no token to check
inline constexpr int kFeedTitle = 4319;
inline constexpr int kPrefsApiHelp = 4320;
inline constexpr int kPrefsFeedHelp = 4321;
inline constexpr int kCliNoSuchAlert = 4322;  // id, folder
inline constexpr int kCliEnabled = 4323;      // name
inline constexpr int kCliDisabled = 4324;     // name
inline constexpr int kCliDeleted = 4325;      // name
inline constexpr int kCliCannotSave = 4326;   // reason

}  // namespace vlm::msg
