// Numbers of the string-table messages of the phone push and chat senders,
// the notification-address sender and their forms (4200-4299).
#pragma once

namespace vlm::msg {

// Descriptions, in PushService order, then the notification-address sender.
inline constexpr int kDescribeNtfy = 4200;
inline constexpr int kDescribeNotifyAddresses = 4208;
// Specific descriptions.
inline constexpr int kNtfyTopicOn = 4210;       // topic, host
inline constexpr int kGotifyOn = 4211;          // host
inline constexpr int kTelegramChat = 4212;      // chat id
inline constexpr int kDiscordOn = 4213;         // host
inline constexpr int kSlackOn = 4214;           // host
inline constexpr int kMatrixRoomOn = 4215;      // room, host
inline constexpr int kPushoverOn = 4216;        // host
inline constexpr int kWebhookOn = 4217;         // method, host
inline constexpr int kSendsToAddresses = 4218;  // count
inline constexpr int kSendsToAddress = 4219;    // label

// Checks of the forms and of each send.
inline constexpr int kPushNotHttp = 4230;  // field, address
inline constexpr int kPushNoTopic = 4231;
inline constexpr int kPushNoToken = 4232;  // what the token is
inline constexpr int kPushNoChat = 4235;
inline constexpr int kPushNoRoom = 4236;
inline constexpr int kPushNoUserKey = 4237;
inline constexpr int kPushNoHookUrl = 4238;
inline constexpr int kPushBadHeader = 4239;  // line
inline constexpr int kPushHeaderBreak = 4240;
inline constexpr int kPushBodyNotJson = 4241;  // parser's reason
inline constexpr int kPushBadPriority = 4242;  // low, high
inline constexpr int kPushBadMethod = 4243;
inline constexpr int kPushAnswered = 4244;       // status, answer
inline constexpr int kPushRequestFailed = 4246;  // the request's failure, detail
inline constexpr int kPushSentAnswer = 4247;     // status, answer
inline constexpr int kPushBadRoom = 4248;
inline constexpr int kPushNeedsPassword = 4249;
inline constexpr int kPushRetryAfter = 4245;  // the service's Retry-After value

// The notification addresses.
inline constexpr int kAddressNone = 4250;
inline constexpr int kAddressRefused = 4251;  // address, reason
inline constexpr int kAddressUnknownKind = 4252;
inline constexpr int kAddressNoHost = 4253;
inline constexpr int kAddressNoTopic = 4254;
inline constexpr int kAddressTelegram = 4255;
inline constexpr int kAddressDiscord = 4256;
inline constexpr int kAddressSlack = 4257;
inline constexpr int kAddressMatrix = 4258;
inline constexpr int kAddressPushover = 4259;
inline constexpr int kAddressMail = 4260;
inline constexpr int kAddressPort = 4261;
inline constexpr int kAddressGotify = 4262;
inline constexpr int kAddressBadQuery = 4263;  // parameter
inline constexpr int kAddressSent = 4264;      // label
inline constexpr int kAddressFailed = 4265;    // label, reason
inline constexpr int kAddressesFailed = 4266;  // failed, all
inline constexpr int kAddressMailSent = 4267;  // label
inline constexpr int kAddressNoMail = 4268;

// Exports without secrets.
inline constexpr int kFillInSecrets = 4290;  // sender, names

// The forms' "Send a test message".
inline constexpr int kPushTestText = 4280;
inline constexpr int kPushTestSent = 4281;    // answer
inline constexpr int kPushTestFailed = 4282;  // reason
inline constexpr int kPushTestNoForm = 4283;

}  // namespace vlm::msg
