// The e-mail and SMS senders reached as the engine reaches them: through the
// registry's calls on the program's own module, with the mail settings and
// the sender of the built-in context.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/script_server.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "plugins/http_request.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::Hear;
using test::HearData;
using test::Say;
using test::Script;
using test::ScriptServer;

// Registry keys of the built-in mail and SMS senders; every Find and Send below goes through them.
constexpr char kMailKey[] = "20FC5C8A-26CB-4c64-A98B-E6C18C60350E";
constexpr char kSmsKey[] = "B2556B03-455C-40a9-8CBF-E8C04E59A0FE";

// One scripted SMTP conversation for ScriptServer: the peer greets, then expects EHLO, MAIL FROM
// and RCPT TO with exactly these addresses, DATA, the message and QUIT, answering each with a
// success code. A sender that uses other addresses or another order shows up in the server's
// errors().
Script Delivery(const std::string& from, const std::string& recipient) {
  return {Say("220 peer\r\n"),   Hear("EHLO "),
          Say("250 peer\r\n"),   Hear("MAIL FROM: <" + from + ">"),
          Say("250 ok\r\n"),     Hear("RCPT TO: <" + recipient + ">"),
          Say("250 ok\r\n"),     Hear("DATA"),
          Say("354 go\r\n"),     HearData(),
          Say("250 queued\r\n"), Hear("QUIT"),
          Say("221 bye\r\n")};
}

// Appends one zero byte, as text comes out of a formatter with its terminator counted; Text("one")
// is the four bytes "one\0".
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

class MailEntries : public ::testing::Test {
 protected:
  // Load registers the built-in module's entries before each test uses Find or Send.
  void SetUp() override { registry_.Load(); }
  // The built-in context is global, so it is cleared after each test to keep one test's mail
  // settings out of the next.
  void TearDown() override { SetBuiltinContext(nullptr); }

  // Sends through 127.0.0.1:`port` as the sender set in `sender_`.
  std::shared_ptr<BuiltinContext> Context(std::uint16_t port) {
    auto context = std::make_shared<BuiltinContext>();
    context->temp_folder = temp_.path();
    // Read at each delivery, under the same lock as SetSender, so a SetSender between two sends
    // changes the From of the later one.
    context->sender_address = [this] {
      std::lock_guard<std::mutex> guard(sender_lock_);
      return sender_;
    };
    context->sender_name = [] { return std::string("Velmorant"); };
    context->mail_server = "127.0.0.1:" + std::to_string(port);
    // The scripted peer never offers STARTTLS, so with "none" the conversation stays plain and
    // matches Delivery.
    context->mail_security = "none";
    return context;
  }
  void SetSender(const std::string& address) {
    std::lock_guard<std::mutex> guard(sender_lock_);
    sender_ = address;
  }

  // Declared before registry_, whose initializer reads dir_.path(); members are built in
  // declaration order.
  test::TempDir dir_;
  // The context's temporary folder; tests check that it is empty again after each send.
  test::TempDir temp_;
  PluginRegistry registry_{dir_.path(), BuiltinModule("/usr/lib/velmorant/velmorant")};
  std::mutex sender_lock_;
  // Matches the MAIL FROM that the scripts in these tests expect.
  std::string sender_ = "alerts@example.com";
};

TEST_F(MailEntries, DescriptionsFollowTheConfiguration) {
  struct Case {
    const char* key;
    const char* configuration;  // null: Description
    const char* text;
  };
  // The mail text lists the <to> value as written, and an empty configuration gives the general
  // text. For SMS, a ten-digit phone with a gateway names the device, while the nine-digit
  // 555123456 falls back to the general text.
  const Case cases[] = {
      {kMailKey, nullptr, "Sends email"},
      {kMailKey, "", "Sends email"},
      {kMailKey, "<to>a@one.test;b@two.test</to>", "Sends email to: a@one.test;b@two.test"},
      {kSmsKey, nullptr, "Sends text messages (SMS) to wireless devices"},
      {kSmsKey, "<phone>5551234567</phone><gateway>vtext.com</gateway>",
       "Sends text message (SMS) to the device 5551234567"},
      {kSmsKey, "<phone>555123456</phone>", "Sends text messages (SMS) to wireless devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuration != nullptr ? c.configuration : "Description");
    const auto record = registry_.Find(c.key);
    ASSERT_NE(record, nullptr);
    std::string text;
    std::string error;
    // A null configuration asks for the general Description; any other asks for
    // SpecificDescription of that configuration.
    const bool ok = c.configuration == nullptr
                        ? record->Description(&text, &error)
                        : record->SpecificDescription(c.configuration, &text, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(text, c.text);
  }
}

// The sender is asked for at every delivery and the context is looked up at
// every call, so neither is frozen at the first send.
TEST_F(MailEntries, EachSendTakesTheSenderAndTheServerAsTheyAreNow) {
  // The first server is scripted for two deliveries with different senders, so the second must
  // carry the sender set after the first send; the second server expects the third mail only.
  ScriptServer first(std::vector<Script>{Delivery("alerts@example.com", "a@one.test"),
                                         Delivery("night@example.com", "a@one.test")});
  ScriptServer second(Delivery("night@example.com", "a@one.test"));
  const std::string configuration = "<to>a@one.test</to><subj>Prices</subj>";

  SetBuiltinContext(Context(first.port()));
  PluginCallResult r = registry_.Send(kMailKey, configuration, Text("one"));
  EXPECT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(r.output, "Sent the email successfully.");
  // Changes the sender while the same context stays installed.
  SetSender("night@example.com");
  r = registry_.Send(kMailKey, configuration, Text("two"));
  EXPECT_TRUE(r.ok) << r.error;
  first.Finish();
  EXPECT_EQ(first.errors(), std::vector<std::string>{});
  // data() holds one entry per DATA section, in arrival order.
  ASSERT_EQ(first.data().size(), 2u);
  EXPECT_NE(first.data()[0].find("From: \"Velmorant\" <alerts@example.com>\r\n"),
            std::string::npos);
  EXPECT_NE(first.data()[1].find("From: \"Velmorant\" <night@example.com>\r\n"), std::string::npos);

  // Installs a new context; the third mail must reach the second server, and the first keeps
  // exactly its two.
  SetBuiltinContext(Context(second.port()));
  r = registry_.Send(kMailKey, configuration, Text("three"));
  EXPECT_TRUE(r.ok) << r.error;
  second.Finish();
  EXPECT_EQ(second.errors(), std::vector<std::string>{});
  EXPECT_EQ(second.data().size(), 1u);
}

// The size decides what is sent: bytes after a zero byte inside the counted
// data are part of the message, which then goes as a file from the
// context's temporary folder.
TEST_F(MailEntries, MessageBytesAreTakenAsCounted) {
  struct Case {
    std::string data;
    std::string text;  // how the message ends, or for an attachment the encoded file
    bool attached;
  };
  // Text("hello") and "hello" give the same body, so one final zero is taken as a terminator.
  // "ab\0cd\0" has a zero with bytes after it inside the counted six, so the message goes as an
  // attachment, and text is its encoding as it appears in the mail.
  const Case cases[] = {
      {Text("hello"), "\r\n\r\nhello", false},
      {"hello", "\r\n\r\nhello", false},
      {std::string("ab\0cd\0", 6), "\r\n\r\nYWIAY2QA\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptServer server(Delivery("alerts@example.com", "a@one.test"));
    SetBuiltinContext(Context(server.port()));
    const PluginCallResult r = registry_.Send(kMailKey, "<to>a@one.test</to>", c.data);
    EXPECT_TRUE(r.ok) << r.error;
    server.Finish();
    EXPECT_EQ(server.errors(), std::vector<std::string>{});
    ASSERT_EQ(server.data().size(), 1u);
    const std::string mail = server.data()[0];
    if (c.attached) {
      EXPECT_NE(mail.find("Note: Message was attached as a file."), std::string::npos) << mail;
      EXPECT_NE(mail.find(c.text), std::string::npos) << mail;
    } else {
      EXPECT_TRUE(mail.ends_with(c.text)) << mail;
    }
    // The attachment's file is gone from the temporary folder after the send.
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
  }

  // With the temporary folder pointing at a path that does not exist, the attach error is what
  // comes back, even though the port also refuses.
  auto context = Context(test::RefusingPort());
  context->temp_folder = temp_.File("missing");
  SetBuiltinContext(context);
  const PluginCallResult r =
      registry_.Send(kMailKey, "<to>a@one.test</to>", std::string("a\0b", 3));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unable to attach the data in the mail.");
}

// A server that refuses the connection hands the mail to the relay over the
// system's HTTP routine.
TEST_F(MailEntries, UnreachableServerGoesThroughTheWebRelay) {
  struct Case {
    bool relay_listens;
    std::string answer;
    bool ok;
    const char* text;
  };
  // A relay answer counts as success when WebMail_SUCCESS appears in it, even wrapped in HTML;
  // WebMail_FAILED gives the web transport error; a relay that refuses too gives the connect
  // error.
  const Case cases[] = {
      {true, "<html>WebMail_SUCCESS</html>", true, "Sent the email successfully."},
      {true, "WebMail_FAILED", false, "Unable to send the mail through web transport."},
      {false, "", false, "Unable to connect to the mail server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::HttpTestServer relay([&](const test::ReceivedRequest&) {
      test::CannedResponse response;
      response.body = c.answer;
      return response;
    });
    // The mail server refuses, which sends the mail on to the relay.
    auto context = Context(test::RefusingPort());
    context->relay_url = c.relay_listens
                             ? relay.Url("/mail")
                             : "http://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/mail";
    context->relay_token = "tok";
    SetBuiltinContext(context);
    const PluginCallResult r = registry_.Send(
        kMailKey, "<to>a@one.test</to><subj>Tom & Jerry</subj>", Text("hello world"));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.ok ? r.output : r.error, c.text);
    // Only a listening relay records requests to check.
    if (!c.relay_listens) continue;
    const std::vector<test::ReceivedRequest> requests = relay.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The query carries recipient, sender, sender name, subject, the server host without its port,
    // and the token, percent-encoded: "@" becomes %40, and "Tom & Jerry" becomes
    // Tom%20%26%20Jerry.
    EXPECT_EQ(requests[0].target,
              "/mail/relay.asp?rcp=a%40one.test&frm=alerts%40example.com&frmn=Velmorant"
              "&sbj=Tom%20%26%20Jerry&srv=127.0.0.1&pvlm=tok");
    // The body is the message without the zero that Text added.
    EXPECT_EQ(requests[0].body, CanonicalizeFormData("hello world"));
  }
}

// max_char 11 cuts "first part second" (17 characters) at the space into "first part" (10) and
// "second", since adding " second" would pass 11; each piece goes as its own mail with the subject
// Alert, and SMS returns no output text.
TEST_F(MailEntries, SmsGoesOutInPiecesWithoutAMessage) {
  const std::string address = "5551234567@sms.example.org";
  const std::string configuration =
      "<phone>5551234567</phone><gateway>sms.example.org</gateway><max_char>11</max_char>";
  ScriptServer server(std::vector<Script>{Delivery("alerts@example.com", address),
                                          Delivery("alerts@example.com", address)});
  SetBuiltinContext(Context(server.port()));
  const PluginCallResult r = registry_.Send(kSmsKey, configuration, Text("first part second"));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, "");
  server.Finish();
  EXPECT_EQ(server.errors(), std::vector<std::string>{});
  ASSERT_EQ(server.data().size(), 2u);
  EXPECT_NE(server.data()[0].find("Subject: Alert\r\n"), std::string::npos);
  EXPECT_TRUE(server.data()[0].ends_with("\r\n\r\nfirst part")) << server.data()[0];
  EXPECT_TRUE(server.data()[1].ends_with("\r\n\r\nsecond")) << server.data()[1];

  struct Failure {
    std::string configuration;
    std::string error;
  };
  // A nine-digit phone is rejected before any connection; a valid configuration against a refused
  // server with no relay names the address it could not reach.
  const Failure failures[] = {
      {"<phone>555123456</phone><gateway>sms.example.org</gateway>",
       "Invalid phone number was passed."},
      {configuration, "Unable to send text message to the following address " + address + "."},
  };
  SetBuiltinContext(Context(test::RefusingPort()));  // and no relay
  for (const Failure& f : failures) {
    const PluginCallResult failed = registry_.Send(kSmsKey, f.configuration, Text("hello"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, f.error);
  }
}

}  // namespace
}  // namespace vlm
