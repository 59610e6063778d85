/*
 * Runs SendPush for each PushService against a PushPeer on the loopback address, then reads back
 * what the peer recorded: method, path, one header and members of the JSON body. The peer keeps
 * requests in arrival order, so a test that sends several times reads them by index. Further tests
 * cover CutInLines and the per-service length limits, and FillBodyTemplate's placeholders. They
 * also cover the reasons CheckPushConfig gives and the round trip through WritePushConfig and
 * ReadPushConfig.
 */
#include "delivery/push_senders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "delivery/push_peer.h"

namespace vlm {
namespace {

using nlohmann::json;
using test::PushPeer;

// The fixed time is what the web hook case expects back in its "time" member, and the title also
// comes back as the hook's "name".
PushMessage Alert(std::string text, std::string title = "Price watch") {
  PushMessage message;
  message.text = std::move(text);
  message.title = std::move(title);
  message.time = "12/13/2026 08:00:00";
  return message;
}

// Characters, a UTF-8 sequence counting once.
size_t Chars(const std::string& text) {
  // Counts every byte except UTF-8 continuation bytes, whose top two bits are 10. A lead byte plus
  // one continuation byte adds 1, and plain ASCII adds one per byte. The service limits are
  // checked in these units, not in bytes.
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The mark CutInLines appends: three bytes, which Chars counts as one character.
const std::string kEllipsis = "\xE2\x80\xA6";

// Only service and server are set; each test fills the fields its service needs and leaves the
// rest empty.
PushConfig Config(PushService service, const std::string& base) {
  PushConfig config;
  config.service = service;
  config.server = base;
  return config;
}

// Each service's request as the peer saw it: method, path, headers, JSON body.
TEST(PushSenders, EachServiceSendsItsShapeOfRequest) {
  // One peer serves all nine cases. Its default answer is status 200 with {"ok":true}, which the
  // check on answer below relies on.
  PushPeer peer;
  const std::string base = peer.Base();
  struct Case {
    const char* name;
    PushConfig config;
    const char* method;
    const char* path;  // a regular expression
    std::pair<const char*, const char*> header;
    json expected;  // these members, at least
  };
  PushConfig ntfy = Config(PushService::kNtfy, base);
  ntfy.topic = "alerts";
  ntfy.token = "tk_secret";
  ntfy.priority = 4;
  ntfy.tags = "warning, skull";
  ntfy.click = "https://example.com/page";
  ntfy.markdown = true;
  // A trailing slash on the server still ends at the root path. With a user and password in place
  // of a token, the Authorization header is Basic. No body members are checked for this case.
  PushConfig ntfy_basic = Config(PushService::kNtfy, base + "/");
  ntfy_basic.topic = "alerts";
  ntfy_basic.user = "ann";
  ntfy_basic.password = "pw";
  PushConfig gotify = Config(PushService::kGotify, base);
  gotify.token = "AppTok";
  gotify.priority = 8;
  PushConfig telegram = Config(PushService::kTelegram, base);
  telegram.token = "123456:ABC-def";
  telegram.chat_id = "-100200";
  telegram.html = true;
  // Discord, Slack and the web hook take their whole address from url, so server stays empty for
  // them.
  PushConfig discord = Config(PushService::kDiscord, "");
  discord.url = base + "/api/webhooks/42/hooktoken";
  PushConfig slack = Config(PushService::kSlack, "");
  slack.url = base + "/services/T0/B0/XX";
  PushConfig matrix = Config(PushService::kMatrix, base);
  matrix.token = "syt_secret";
  matrix.room = "!room:example.org";
  PushConfig pushover = Config(PushService::kPushover, base);
  pushover.token = "apptoken";
  pushover.user = "userkey";
  pushover.priority = 2;
  pushover.sound = "siren";
  PushConfig hook = Config(PushService::kWebhook, "");
  hook.url = base + "/hook/in";
  hook.method = "PUT";
  // The empty line between the two header lines is skipped, and a value may hold spaces. Both
  // headers are checked on arrival, one in the table and one after the loop.
  hook.headers = "X-Api-Key: k1\r\n\r\nX-Other: two words";
  // Paths are matched as regular expressions, so Matrix's random transaction id is checked only by
  // its shape. The expected JSON lists only the members the body must have, and an empty object
  // checks none. Telegram bolds the title in HTML and Discord in Markdown, while Slack and Matrix
  // put it on its own line. ntfy's comma-separated tags become an array, with the blanks trimmed.
  const Case cases[] = {
      {"ntfy",
       ntfy,
       "POST",
       "/",
       {"Authorization", "Bearer tk_secret"},
       {{"topic", "alerts"},
        {"message", "Up 5%"},
        {"title", "Price watch"},
        {"priority", 4},
        {"tags", {"warning", "skull"}},
        {"click", "https://example.com/page"},
        {"markdown", true}}},
      {"ntfy user", ntfy_basic, "POST", "/", {"Authorization", "Basic YW5uOnB3"}, {}},
      {"gotify",
       gotify,
       "POST",
       "/message",
       {"X-Gotify-Key", "AppTok"},
       {{"title", "Price watch"}, {"message", "Up 5%"}, {"priority", 8}}},
      {"telegram",
       telegram,
       "POST",
       "/bot123456:ABC-def/sendMessage",
       {"Content-Type", "application/json"},
       {{"chat_id", "-100200"}, {"text", "<b>Price watch</b>\nUp 5%"}, {"parse_mode", "HTML"}}},
      {"discord",
       discord,
       "POST",
       "/api/webhooks/42/hooktoken",
       {"Content-Type", "application/json"},
       {{"content", "**Price watch**\nUp 5%"}}},
      {"slack",
       slack,
       "POST",
       "/services/T0/B0/XX",
       {"Content-Type", "application/json"},
       {{"text", "Price watch\nUp 5%"}}},
      {"matrix",
       matrix,
       "PUT",
       "/_matrix/client/v3/rooms/!room:example.org/send/m.room.message/vlm[0-9a-f]{32}",
       {"Authorization", "Bearer syt_secret"},
       {{"msgtype", "m.text"}, {"body", "Price watch\nUp 5%"}}},
      {"pushover",
       pushover,
       "POST",
       "/1/messages.json",
       {"Content-Type", "application/json"},
       {{"token", "apptoken"},
        {"user", "userkey"},
        {"title", "Price watch"},
        {"message", "Up 5%"},
        {"priority", 2},
        {"retry", 60},
        {"expire", 3600},
        {"sound", "siren"}}},
      {"webhook",
       hook,
       "PUT",
       "/hook/in",
       {"X-Other", "two words"},
       {{"title", "Price watch"},
        {"message", "Up 5%"},
        {"name", "Price watch"},
        {"time", "12/13/2026 08:00:00"}}},
  };
  // Counts the requests sent so far, so each case looks only at the request it just caused.
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer, error;
    ASSERT_TRUE(SendPush(c.config, Alert("Up 5%"), {}, &answer, &error)) << error;
    // On success, answer quotes the peer's status and body.
    EXPECT_EQ(answer, "The service answered 200: {\"ok\":true}");
    const auto requests = peer.Requests();
    // Each send must add exactly one request; a missing or extra request stops the case before its
    // fields are read.
    ASSERT_EQ(requests.size(), index + 1);
    const PushPeer::Seen& seen = requests[index++];
    EXPECT_EQ(seen.method, c.method);
    EXPECT_TRUE(std::regex_match(seen.path, std::regex(c.path))) << seen.path;
    EXPECT_EQ(seen.Header(c.header.first), c.header.second);
    const json body = json::parse(seen.body);
    // Only the listed members are compared, so extra members a sender adds do not fail the case.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(body[key], value) << key;
  }
  // The web hook's own header lines all went out.
  EXPECT_EQ(peer.Requests().back().Header("X-Api-Key"), "k1");
}

// The transaction id is part of the path, so two sends to the same room must produce different
// paths. target keeps the path as sent, which is where the percent-encoded room id can be seen;
// path holds it decoded.
TEST(PushSenders, MatrixTakesAFreshTransactionEachTime) {
  PushPeer peer;
  PushConfig matrix = Config(PushService::kMatrix, peer.Base());
  matrix.token = "t";
  matrix.room = "!r:x.org";
  std::string answer, error;
  ASSERT_TRUE(SendPush(matrix, Alert("one"), {}, &answer, &error)) << error;
  ASSERT_TRUE(SendPush(matrix, Alert("two"), {}, &answer, &error)) << error;
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].path, requests[1].path);
  // The room id travels encoded.
  EXPECT_NE(requests[0].target.find("/rooms/%21r%3Ax.org/"), std::string::npos)
      << requests[0].target;
}

// CutInLines keeps the whole lines that fit, with the ellipsis taking one character of the limit,
// and cuts inside a line only when not even the first line fits. With limit 20, "line one\nline
// two\n" is 18 characters plus the ellipsis, 19 in all. With limit 9, "line one" plus the ellipsis
// is already 9, so the line break is dropped. A limit of 0 gives an empty string.
TEST(PushSenders, CutsInWholeLinesWithAnEllipsis) {
  struct Case {
    std::string text;
    size_t limit;
    std::string cut;
  };
  const std::string e = kEllipsis;
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"line one\nline two\nline three", 20, "line one\nline two\n" + e},
      {"line one\nline two", 9, "line one" + e},  // the break itself does not fit
      {"averyveryverylongline\nx", 8, "averyve" + e},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9" + e},  // characters, not bytes
      {"anything", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutInLines(c.text, c.limit), c.cut) << c.text << " / " << c.limit;
  }
}

// Over 9000 bytes are sent to Telegram, Discord and Slack. Each sent text must stay at or below
// its limit constant, come within 20 characters of it, and end with a line break and then the
// ellipsis, so the cut fell after a whole line.
TEST(PushSenders, LongMessagesAreCutAtEachServiceLimit) {
  PushPeer peer;
  std::string text;
  // Each numbered line mixes ASCII with two two-byte sequences, so byte and character counts
  // differ and a cut by bytes would fail the checks.
  for (int i = 0; text.size() < 9000; ++i)
    text += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
  PushConfig telegram = Config(PushService::kTelegram, peer.Base());
  telegram.token = "1:A";
  telegram.chat_id = "5";
  PushConfig discord = Config(PushService::kDiscord, "");
  discord.url = peer.Base() + "/api/webhooks/1/t";
  PushConfig slack = Config(PushService::kSlack, "");
  slack.url = peer.Base() + "/services/A/B/C";
  std::string answer, error;
  for (const PushConfig& config : {telegram, discord, slack}) {
    ASSERT_TRUE(SendPush(config, Alert(text), {}, &answer, &error)) << error;
  }
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Slack's text is read from the second block, blocks[1].text.text; the first block is not
  // checked here.
  const std::string sent[] = {
      json::parse(requests[0].body)["text"],
      json::parse(requests[1].body)["content"],
      json::parse(requests[2].body)["blocks"][1]["text"]["text"],
  };
  const size_t limits[] = {kTelegramTextLimit, kDiscordContentLimit, kSlackBlockLimit};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(Chars(sent[i]), limits[i]);
    // The lines here are shorter than 20 characters, so a cut after the last whole line that fits
    // cannot fall more than 20 below the limit.
    EXPECT_GT(Chars(sent[i]), limits[i] - 20);
    ASSERT_GE(sent[i].size(), 4u);
    EXPECT_EQ(sent[i].substr(sent[i].size() - 4), "\n" + kEllipsis);  // after a whole line
  }
}

// Each failing status gets its own peer, which answers with a 300-character body and a Retry-After
// header. The error must hold the status, the first kAnswerQuote characters of the body and the
// Retry-After value.
TEST(PushSenders, FailuresCarryTheStatusAndTheStartOfTheAnswer) {
  PushConfig gotify;
  gotify.service = PushService::kGotify;
  gotify.token = "t";
  const std::string long_answer = "{\"error\":\"" + std::string(300, 'x') + "\"}";
  for (const int status : {401, 429, 500}) {
    SCOPED_TRACE(status);
    PushPeer peer;
    peer.Answer(status, long_answer, {{"Retry-After", "30"}});
    gotify.server = peer.Base();
    std::string answer, error;
    EXPECT_FALSE(SendPush(gotify, Alert("m"), {}, &answer, &error));
    // The body is quoted only up to kAnswerQuote, so a long error page does not fill the message.
    EXPECT_EQ(error, "The service answered " + std::to_string(status) + ": " +
                         long_answer.substr(0, kAnswerQuote) + " (retry after: 30)");
  }
  // Nobody listening any more.
  std::string closed;
  {
    // The peer is destroyed at the end of this block, so its port has nothing listening and the
    // send fails while connecting.
    PushPeer gone;
    closed = gone.Base();
  }
  gotify.server = closed;
  std::string answer, error;
  EXPECT_FALSE(SendPush(gotify, Alert("m"), {}, &answer, &error));
  EXPECT_NE(error.find("Unable to send the http request."), std::string::npos) << error;
}

// FillBodyTemplate fills {{name}} placeholders as JSON. A bare placeholder becomes a JSON string,
// and one inside quotes is spliced in escaped, so quotes, line breaks and backslashes survive
// parsing. outcome fills as "alert" for this message and name as the title. An unclosed object and
// an unknown placeholder are both refused with an error about invalid JSON.
TEST(PushSenders, BodyTemplatesAreFilledAsJson) {
  // The text and the title carry a quote, a line break and a backslash, the characters JSON must
  // escape.
  PushMessage message = Alert("Say \"hi\"\nnow", "T\\1");
  message.id = "abc";
  message.source = "https://example.com/?a=1&b=2";
  struct Case {
    const char* body_template;
    bool valid;
    json expected;
  };
  const Case cases[] = {
      {R"({"m": {{message}}, "t": {{title}}})", true, {{"m", "Say \"hi\"\nnow"}, {"t", "T\\1"}}},
      {R"({"m": "<{{message}}>", "id": "#{{id}}", "o": {{outcome}}})",
       true,
       {{"m", "<Say \"hi\"\nnow>"}, {"id", "#abc"}, {"o", "alert"}}},
      {R"({"s": {{source}}, "q": "\"{{name}}\""})",
       true,
       {{"s", "https://example.com/?a=1&b=2"}, {"q", "\"T\\1\""}}},
      {R"({"m": {{message}})", false, {}},
      {R"({"m": {{nosuch}}})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_template);
    std::string body, error;
    // body is compared only when the template is valid; for the refused ones only the error text
    // is checked.
    ASSERT_EQ(FillBodyTemplate(c.body_template, message, &body, &error), c.valid) << error;
    if (!c.valid) {
      EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(json::parse(body), c.expected) << body;
  }
}

// The with helper starts from a configuration filled for every service, so each case changes one
// field and only that field can cause the refusal. A Telegram bot token holding a slash is refused
// like an empty one. The web hook with nothing changed must pass, which shows the base
// configuration itself is accepted.
TEST(PushSenders, BadConfigurationsAreRefusedWithAReason) {
  const auto with = [](PushService service, auto change) {
    PushConfig config;
    config.service = service;
    config.server = "https://push.example.com";
    config.topic = "t";
    config.token = "tok";
    config.user = "u";
    config.chat_id = "1";
    config.room = "!r:example.com";
    config.url = "https://hook.example.com/x";
    change(config);
    return config;
  };
  struct Case {
    PushConfig config;
    const char* reason;
  };
  const Case cases[] = {
      {with(PushService::kNtfy, [](PushConfig& c) { c.server = "ftp://x.org"; }),
       "The address \"ftp://x.org\" is not an http or https address."},
      {with(PushService::kNtfy, [](PushConfig& c) { c.topic.clear(); }), "Please enter the topic."},
      {with(PushService::kNtfy, [](PushConfig& c) { c.priority = 6; }),
       "The priority must be a whole number from 0 to 5."},
      {with(PushService::kNtfy,
            [](PushConfig& c) {
              c.token.clear();
              c.user.clear();
              c.password = "p";
            }),
       "A password needs a user name."},
      {with(PushService::kGotify, [](PushConfig& c) { c.token.clear(); }),
       "Please enter the application token."},
      {with(PushService::kTelegram, [](PushConfig& c) { c.token = "a/b"; }),
       "Please enter the bot token."},
      {with(PushService::kTelegram, [](PushConfig& c) { c.chat_id.clear(); }),
       "Please enter the chat id."},
      {with(PushService::kMatrix, [](PushConfig& c) { c.room = "#alias:example.com"; }),
       "The room id must look like !id:server (a room alias starting with # does not do)."},
      {with(PushService::kPushover, [](PushConfig& c) { c.user.clear(); }),
       "Please enter the user key."},
      {with(PushService::kDiscord, [](PushConfig& c) { c.url.clear(); }),
       "Please enter the web hook address."},
      {with(PushService::kSlack, [](PushConfig& c) { c.url = "hooks.slack.com/x"; }),
       "The address \"hooks.slack.com/x\" is not an http or https address."},
      {with(PushService::kWebhook, [](PushConfig& c) { c.method = "GET"; }),
       "The method must be POST or PUT."},
      {with(PushService::kWebhook, [](PushConfig& c) { c.headers = "X-A: 1\nBad Name: 2"; }),
       "The header line \"Bad Name: 2\" is not of the form \"Name: value\"."},
      {with(PushService::kWebhook, [](PushConfig& c) { c.headers = "X-A: 1\rX-B: 2"; }),
       "A header line may not hold a line break."},
      {with(PushService::kWebhook, [](PushConfig& c) { c.body = "{\"a\": }"; }), "not valid JSON"},
  };
  // The reason is searched for inside the message, so the message may carry more text around it.
  for (const Case& c : cases) {
    std::string message;
    EXPECT_FALSE(CheckPushConfig(c.config, &message)) << c.reason;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  std::string message;
  EXPECT_TRUE(CheckPushConfig(with(PushService::kWebhook, [](PushConfig&) {}), &message))
      << message;
}

// Writing what was read must give the same text as the first write, so no kept field is lost or
// changed. A title with markup characters survives, and the hook's method, header lines and body
// template come back as set.
TEST(PushSenders, ConfigurationsKeepTheirServicesFields) {
  PushConfig ntfy;
  ntfy.service = PushService::kNtfy;
  ntfy.server = "https://n.example.com";
  ntfy.title = "a <b>";
  ntfy.topic = "t";
  ntfy.token = "k";
  ntfy.user = "u";
  ntfy.password = "p";
  ntfy.priority = 5;
  ntfy.tags = "x,y";
  ntfy.click = "https://c";
  ntfy.markdown = true;
  // ntfy's configuration does not keep url, so this value is gone after the round trip.
  ntfy.url = "not kept";
  const PushConfig read = ReadPushConfig(PushService::kNtfy, WritePushConfig(ntfy));
  EXPECT_EQ(WritePushConfig(read), WritePushConfig(ntfy));
  EXPECT_EQ(read.title, "a <b>");
  EXPECT_TRUE(read.url.empty());
  PushConfig hook;
  hook.service = PushService::kWebhook;
  hook.method = "PUT";
  hook.headers = "A: 1\nB: 2";
  hook.body = R"({"x": "<{{message}}>"})";
  const PushConfig hook_read = ReadPushConfig(PushService::kWebhook, WritePushConfig(hook));
  EXPECT_EQ(hook_read.method, "PUT");
  EXPECT_EQ(hook_read.headers, hook.headers);
  EXPECT_EQ(hook_read.body, hook.body);
  // Gotify's priority defaults to its middle one.
  EXPECT_EQ(ReadPushConfig(PushService::kGotify, "").priority, 5);
}

}  // namespace
}  // namespace vlm
