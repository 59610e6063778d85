// The e-mail and SMS senders: per-address delivery through the chosen
// server or the mail exchanger, the web relay, message preparation,
// splitting of texts, configurations, descriptions, carriers and dialogs.
#include "delivery/senders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "delivery/mime.h"
#include "delivery/script_server.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::Hear;
using test::HearData;
using test::Say;
using test::Script;
using test::ScriptServer;

// One call to the relay hook as the sender made it; the hook's fourth argument is not kept.
struct RelayCall {
  std::string url;
  std::string verb;
  std::string body;
};

// Records relay requests and answers them in turn (the last answer repeats).
struct FakeRelay {
  std::vector<RelayCall> calls;
  // The default single answer makes every relay call succeed until a test replaces the list; the
  // list must keep at least one entry, since the index below subtracts one from the smaller size.
  std::vector<HttpReply> answers{{0, "WebMail_SUCCESS"}};

  // The lambda captures this, and the fixture reassigns relay_ in place, so contexts built earlier
  // still record into the same member.
  HttpPost Post() {
    return [this](const std::string& url, const std::string& verb, const std::string& body,
                  const std::string&) {
      calls.push_back({url, verb, body});
      // calls already holds the new call, so the first call gets answers[0]; with answers {A, B},
      // calls one, two and three get A, B and B.
      const size_t at = std::min(calls.size(), answers.size()) - 1;
      return answers[at];
    };
  }
};

// A full session for one recipient; each Hear checks only the start of the line, and "EHLO tester"
// depends on the host name source that SetUp installs. data_reply lets a test refuse the message
// after its data, as "554 rejected" does.
Script Delivery(const std::string& recipient, const std::string& data_reply = "250 queued\r\n") {
  return {Say("220 peer\r\n"), Hear("EHLO tester"),
          Say("250 peer\r\n"), Hear("MAIL FROM: <alerts@example.com>"),
          Say("250 ok\r\n"),   Hear("RCPT TO: <" + recipient + ">"),
          Say("250 ok\r\n"),   Hear("DATA"),
          Say("354 go\r\n"),   HearData(),
          Say(data_reply),     Hear("QUIT"),
          Say("221 bye\r\n")};
}

// Adds one NUL terminator; MessageBytesBecomeTextOrAnAttachedFile shows that a trailing NUL is
// stripped before the text is sent.
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

class Senders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous source is kept so that TearDown can restore it for later tests.
    previous_host_ = SetHostNameSource([] { return std::string("tester"); });
  }
  void TearDown() override { SetHostNameSource(previous_host_); }

  DeliveryContext Context(std::uint16_t port) {
    DeliveryContext context;
    context.mail.from_address = "alerts@example.com";
    context.mail.from_name = "Velmorant";
    // The server is given as host:port; the relay URL below checks that only the host reaches the
    // relay's srv field.
    context.mail.server = "127.0.0.1:" + std::to_string(port);
    context.relay_url = "https://relay.example.com/mail";
    context.relay_token = "tok";
    context.http = relay_.Post();
    // The sending tests check afterwards that this folder is empty again, so any file made for an
    // attachment must be removed.
    context.temp_folder = temp_.path();
    return context;
  }
  bool TempFolderEmpty() { return std::filesystem::is_empty(temp_.path()); }

  FakeRelay relay_;
  test::TempDir temp_;

 private:
  HostNameSource previous_host_ = nullptr;
};

TEST_F(Senders, EveryAddressGetsItsOwnDelivery) {
  // One script per address, in the order listed: each address gets its own connection. "nobody"
  // has no @, and the send still succeeds with two deliveries, so that entry is skipped while
  // valid addresses remain.
  ScriptServer server(std::vector<Script>{Delivery("a@one.test"), Delivery("b@two.test")});
  const std::string config =
      "<to>a@one.test; b@two.test,nobody</to><subj>Report</subj><ishtml>1</ishtml>";
  std::string message;
  std::string error;
  EXPECT_TRUE(SendMail(Context(server.port()), config, Text("<p>hi</p>"), &message, &error))
      << error;
  EXPECT_EQ(message, "Sent the email successfully.");
  server.Finish();
  // gtest evaluates the streamed text only when the expectation fails, so errors()[0] is never
  // read from an empty vector.
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  ASSERT_EQ(server.data().size(), 2u);
  for (const std::string& data : server.data()) {
    EXPECT_NE(data.find("\r\nSubject: Report\r\n"), std::string::npos);
    EXPECT_NE(data.find("From: \"Velmorant\" <alerts@example.com>\r\n"), std::string::npos);
    EXPECT_NE(data.find("Content-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\n"),
              std::string::npos);
    // The body follows the blank line that ends the headers, and the NUL added by Text is gone.
    EXPECT_TRUE(data.ends_with("\r\n\r\n<p>hi</p>"));
  }
  EXPECT_TRUE(relay_.calls.empty());
}

TEST_F(Senders, OneFailedAddressFailsTheSend) {
  // The first address fails, the second succeeds: the mail did not reach
  // everyone, so the send is not reported as done.
  ScriptServer server(
      std::vector<Script>{Delivery("a@one.test", "554 rejected\r\n"), Delivery("b@two.test")});
  std::string message;
  std::string error;
  EXPECT_FALSE(SendMail(Context(server.port()), "<to>a@one.test;b@two.test</to>", Text("hi"),
                        &message, &error));
  EXPECT_EQ(error, "Unable to send the email.");
  server.Finish();
  // Both messages were transmitted: a rejected address does not stop delivery to the addresses
  // after it.
  EXPECT_EQ(server.data().size(), 2u);
  EXPECT_TRUE(relay_.calls.empty());  // the server was reached: no relay

  // A list with no usable address fails with its own error text instead of the generic send
  // failure.
  EXPECT_FALSE(SendMail(Context(server.port()), "<to>nobody</to>", Text("hi"), &message, &error));
  EXPECT_EQ(error, "Invalid mail destination.");
}

TEST_F(Senders, WithoutAServerTheMailExchangerIsAskedPerAddress) {
  ScriptServer server(std::vector<Script>{Delivery("a@one.test"), Delivery("b@two.test")});
  DeliveryContext context = Context(0);
  context.mail.server.clear();
  // An empty server makes the sender look up each domain; exchanger_port sends those connections
  // to the scripted server.
  context.exchanger_port = server.port();
  std::vector<std::string> asked;
  // The hook records the domain plus the separator it was given and returns hosts joined by a
  // comma; the first host is the scripted server.
  context.mx = [&asked](const std::string& domain, char separator, std::string* hosts) {
    asked.push_back(domain + separator);
    *hosts = "127.0.0.1,mx2.example.com";
    return true;
  };
  std::string message;
  std::string error;
  EXPECT_TRUE(SendMail(context, "<to>a@one.test;b@two.test</to>", Text("hi"), &message, &error))
      << error;
  // The lookup runs once per address, in order, with the part after the @.
  EXPECT_EQ(asked, (std::vector<std::string>{"one.test,", "two.test,"}));
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];

  // A failing lookup gives its own error text, distinct from a failed connection.
  context.mx = [](const std::string&, char, std::string*) { return false; };
  EXPECT_FALSE(SendMail(context, "<to>a@one.test</to>", Text("hi"), &message, &error));
  EXPECT_EQ(error, "Unable to find the mail server.");
}

TEST_F(Senders, UnreachableServerHandsTheMailToTheRelay) {
  struct Case {
    std::vector<HttpReply> answers;
    bool relay_configured;
    bool ok;
    const char* text;
  };
  // Success is read from WebMail_SUCCESS anywhere in the body, even inside HTML. WebMail_FAILED
  // gives the web-transport error. A nonzero status of 669 with an empty body, or no relay URL at
  // all, gives the connection error instead.
  const Case cases[] = {
      {{{0, "<html>WebMail_SUCCESS</html>"}}, true, true, "Sent the email successfully."},
      {{{0, "WebMail_FAILED"}}, true, false, "Unable to send the mail through web transport."},
      {{{669, ""}}, true, false, "Unable to connect to the mail server."},
      {{{0, "WebMail_SUCCESS"}}, false, false, "Unable to connect to the mail server."},
  };
  for (const Case& c : cases) {
    // Only the contents of the member change, so the hook built by Context still points at it.
    relay_ = FakeRelay();
    relay_.answers = c.answers;
    // Nothing listens on this port, so the SMTP attempt fails and the mail goes to the relay
    // whenever relay_url is set.
    DeliveryContext context = Context(test::RefusingPort());
    if (!c.relay_configured) context.relay_url.clear();
    std::string message;
    std::string error;
    const bool ok = SendMail(context, "<to>a@one.test</to><subj>Tom & Jerry</subj>", Text("hello"),
                             &message, &error);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(ok ? message : error, c.text);
    if (!c.relay_configured) {
      EXPECT_TRUE(relay_.calls.empty());
      continue;
    }
    ASSERT_EQ(relay_.calls.size(), 1u);
    EXPECT_EQ(relay_.calls[0].url,
              "https://relay.example.com/mail/relay.asp?rcp=a%40one.test&frm=alerts%40example.com"
              "&frmn=Velmorant&sbj=Tom%20%26%20Jerry&srv=127.0.0.1&pvlm=tok");
    EXPECT_EQ(relay_.calls[0].verb, "POST");
    EXPECT_EQ(relay_.calls[0].body, "hello");
  }
}

TEST_F(Senders, MessageBytesBecomeTextOrAnAttachedFile) {
  struct Case {
    std::string data;
    std::string relayed;  // what reaches the relay as the body
  };
  // Trailing NULs are dropped and the rest goes as text; "ab\0\0" becomes "ab". A NUL before the
  // end, as in "a\0b\0", makes the bytes a file, and the relay gets all four unchanged.
  const Case cases[] = {
      {"", ""},
      {Text("hello"), "hello"},
      {"hello", "hello"},                                    // no terminator
      {std::string("ab\0\0", 4), "ab"},                      // clean text
      {std::string("a\0b\0", 4), std::string("a\0b\0", 4)},  // the file's bytes
  };
  for (const Case& c : cases) {
    relay_ = FakeRelay();
    std::string message;
    std::string error;
    EXPECT_TRUE(
        SendMail(Context(test::RefusingPort()), "<to>a@one.test</to>", c.data, &message, &error));
    ASSERT_EQ(relay_.calls.size(), 1u);
    EXPECT_EQ(relay_.calls[0].body, c.relayed);
    // The temp folder is empty after every case, including the file case.
    EXPECT_TRUE(TempFolderEmpty());
  }
  DeliveryContext context = Context(test::RefusingPort());
  // A folder that does not exist means the file for the inner-NUL data cannot be made, so the send
  // fails before reaching the relay.
  context.temp_folder = temp_.File("missing/folder");
  std::string message;
  std::string error;
  EXPECT_FALSE(SendMail(context, "<to>a@one.test</to>", std::string("a\0b", 3), &message, &error));
  EXPECT_EQ(error, "Unable to attach the data in the mail.");
}

TEST_F(Senders, DataWithNulBytesIsAttachedWithANote) {
  ScriptServer server(Delivery("a@one.test"));
  std::string message;
  std::string error;
  // The NUL after "abc" makes this data an attachment, not text, on the direct SMTP path as well.
  const std::string data("abc\0def\0", 8);
  EXPECT_TRUE(SendMail(Context(server.port()), "<to>a@one.test</to>", data, &message, &error))
      << error;
  server.Finish();
  ASSERT_EQ(server.data().size(), 1u);
  const std::string mail = server.data()[0];
  EXPECT_NE(mail.find("Content-Type: multipart/mixed;"), std::string::npos);
  // The text part holds only a note, and the attachment follows after the next boundary.
  EXPECT_NE(mail.find("\r\n\r\nNote: Message was attached as a file.\r\n--"), std::string::npos);
  EXPECT_NE(mail.find(".txt\"\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment;"),
            std::string::npos);
  // The base64 of the attached bytes sits between the part's blank line and the next boundary.
  EXPECT_NE(mail.find("\r\n\r\nYWJjAGRlZgA=\r\n--"), std::string::npos);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(Senders, SmsTextGoesOutInPiecesThroughTheDelivery) {
  std::string words;
  // 50 words of four letters joined by single spaces give 50*4+49 = 249 characters.
  for (int i = 0; i < 50; ++i) words += i == 0 ? "abcd" : " abcd";  // 249 characters
  const std::string config =
      "<phone>5551234567</phone><gateway>vtext.com</gateway>"
      "<max_char>110</max_char><max_sms>3</max_sms>";
  std::string message = "untouched";
  std::string error;
  EXPECT_TRUE(SendSms(Context(test::RefusingPort()), config, Text(words), &message, &error))
      << error;
  // On success the message text is cleared, not set to a success line as SendMail does.
  EXPECT_TRUE(message.empty());
  // With max_char 110, the pieces hold 22 words (22*4+21 = 109), another 22 (109), then the last 6
  // (6*4+5 = 29). The two spaces at the cuts are dropped: 109+1+109+1+29 = 249.
  ASSERT_EQ(relay_.calls.size(), 3u);
  EXPECT_EQ(relay_.calls[0].body.size(), 109u);
  EXPECT_EQ(relay_.calls[1].body.size(), 109u);
  EXPECT_EQ(relay_.calls[2].body.size(), 29u);
  // The recipient is phone@gateway, and each piece goes with the subject Alert.
  EXPECT_NE(relay_.calls[0].url.find("rcp=5551234567%40vtext.com&"), std::string::npos);
  EXPECT_NE(relay_.calls[0].url.find("&sbj=Alert&"), std::string::npos);

  // The first failing piece ends the sending; one piece sent is success.
  relay_ = FakeRelay();
  // The second piece fails, so the third is never sent; the call still succeeds because the first
  // piece went out.
  relay_.answers = {{0, "WebMail_SUCCESS"}, {0, "no"}};
  EXPECT_TRUE(SendSms(Context(test::RefusingPort()), config, Text(words), &message, &error));
  EXPECT_EQ(relay_.calls.size(), 2u);

  relay_ = FakeRelay();
  relay_.answers = {{0, "no"}};
  EXPECT_FALSE(SendSms(Context(test::RefusingPort()), config, Text(words), &message, &error));
  // When the first piece fails, the error names the full phone@gateway address.
  EXPECT_EQ(error, "Unable to send text message to the following address 5551234567@vtext.com.");
  EXPECT_EQ(relay_.calls.size(), 1u);

  // Nine digits are rejected before any relay call; the check is the same as in ReadSmsConfig.
  EXPECT_FALSE(SendSms(Context(test::RefusingPort()), "<phone>555123456</phone>", Text(words),
                       &message, &error));
  EXPECT_EQ(error, "Invalid phone number was passed.");
}

TEST(SmsSplit, PiecesAreCutAtSpacesWithinTheLimits) {
  std::string words;
  for (int i = 0; i < 50; ++i) words += i == 0 ? "abcd" : " abcd";
  struct Case {
    const char* name;
    std::string text;
    size_t max_char;
    size_t max_sms;
    std::vector<size_t> sizes;
  };
  // Text without spaces is cut hard at max_char: 250 becomes 110, 110, 30. A leading space yields
  // an empty first piece that is dropped and does not count against max_sms, leaving 110 and 90.
  // With max_sms 2, the remaining words are dropped, and empty text gives no pieces.
  const Case cases[] = {
      {"words", words, 110, 3, {109, 109, 29}},
      {"words, two messages at most", words, 110, 2, {109, 109}},
      {"no spaces", std::string(250, 'x'), 110, 3, {110, 110, 30}},
      {"empty piece is not counted", " " + std::string(200, 'x'), 110, 2, {110, 90}},
      {"short", "hi there", 110, 3, {8}},
      {"empty", "", 110, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> sizes;
    for (const std::string& piece : SplitSms(c.text, c.max_char, c.max_sms))
      sizes.push_back(piece.size());
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

TEST(SenderConfig, SmsRulesAndRoundTrip) {
  struct Case {
    const char* text;
    bool valid;
    int max_char;
    int max_sms;
  };
  // The phone must be exactly ten digits, and dashes are refused. max_char 4 and max_sms 0 are out
  // of range and become the defaults 110 and 3, while 5 and 7 are kept. The defaults are filled in
  // even when the phone makes the config invalid.
  const Case cases[] = {
      {"<phone>555123456</phone>", false, 110, 3},
      {"<phone>5551234567</phone>", true, 110, 3},
      {"<phone>5551234567</phone><max_char>4</max_char><max_sms>0</max_sms>", true, 110, 3},
      {"<phone>5551234567</phone><max_char>5</max_char><max_sms>7</max_sms>", true, 5, 7},
      {"<phone>555-123-4567</phone>", false, 110, 3},
  };
  for (const Case& c : cases) {
    SmsConfig config;
    EXPECT_EQ(ReadSmsConfig(c.text, &config), c.valid) << c.text;
    EXPECT_EQ(config.max_char, c.max_char) << c.text;
    EXPECT_EQ(config.max_sms, c.max_sms) << c.text;
  }
  SmsConfig sms;
  sms.phone = "5551234567";
  sms.gateway = "vtext.com";
  sms.user = "u<1>";
  sms.password = "p";
  sms.max_char = 140;
  sms.max_sms = 2;
  // "<" inside a value is written as "<>" while ">" stays, so "u<1>" becomes "u<>1>", and reading
  // restores it.
  const std::string written = WriteSmsConfig(sms);
  EXPECT_EQ(written,
            "<phone>5551234567</phone><gateway>vtext.com</gateway><user>u<>1></user>"
            "<password>p</password><max_char>140</max_char><max_sms>2</max_sms>");
  SmsConfig back;
  ASSERT_TRUE(ReadSmsConfig(written, &back));
  EXPECT_EQ(back.user, "u<1>");
  EXPECT_EQ(back.max_char, 140);

  MailConfig mail;
  mail.to = "a@b.com";
  mail.subj = "x<y";
  mail.is_html = true;
  // All eight fields are written, empty ones included, with is_html written as 1.
  EXPECT_EQ(WriteMailConfig(mail),
            "<to>a@b.com</to><cc></cc><bcc></bcc><subj>x<>y</subj><user></user><passwd></passwd>"
            "<smtp></smtp><ishtml>1</ishtml>");
  const MailConfig read = ReadMailConfig(WriteMailConfig(mail));
  EXPECT_EQ(read.subj, "x<y");
  EXPECT_TRUE(read.is_html);
  // "yes" does not count as true for ishtml.
  EXPECT_FALSE(ReadMailConfig("<ishtml>yes</ishtml>").is_html);
}

TEST(SenderConfig, Descriptions) {
  EXPECT_EQ(MailDescription(), "Sends email");
  EXPECT_EQ(MailSpecificDescription("<to>a@b.com</to>"), "Sends email to: a@b.com");
  // An empty to field, or an invalid phone as below, gives the generic description.
  EXPECT_EQ(MailSpecificDescription("<to></to>"), "Sends email");
  EXPECT_EQ(SmsDescription(), "Sends text messages (SMS) to wireless devices");
  EXPECT_EQ(SmsSpecificDescription("<phone>5551234567</phone>"),
            "Sends text message (SMS) to the device 5551234567");
  EXPECT_EQ(SmsSpecificDescription("<phone>12</phone>"), SmsDescription());
}

TEST(Carriers, FileLinesAndTheBuiltInList) {
  // Lines may end in \r\n, \n or \r. Only A, B and C have a name, a tab and a gateway. The line
  // without a tab, the empty name, the empty gateway and the blank line between \r\r are dropped.
  EXPECT_EQ(
      ParseCarrierList("A\ta.com\r\nB\tb.com\nno tab\n\tempty.com\nEmpty\t\r\rC\tc.com").size(),
      3u);
  test::TempDir base;
  // Without smslist.dat in the base folder, the built-in list of 30 carriers is used.
  const std::vector<Carrier> built_in = LoadCarrierList(base.path());
  ASSERT_EQ(built_in.size(), 30u);
  for (const Carrier& carrier : built_in) {
    EXPECT_FALSE(carrier.name.empty());
    EXPECT_NE(carrier.gateway.find('.'), std::string::npos) << carrier.name;
  }
  test::WriteWhole(base.File("smslist.dat"), "");
  // An empty file counts as no list and keeps the built-in one; a file with one valid line
  // replaces it entirely.
  EXPECT_EQ(LoadCarrierList(base.path()).size(), 30u);
  test::WriteWhole(base.File("smslist.dat"), "Local\tsms.local.test\r\n");
  const std::vector<Carrier> local = LoadCarrierList(base.path());
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].gateway, "sms.local.test");
}

TEST(Dialogs, FieldsAreCheckedBeforeTheyAreStored) {
  std::string config;
  std::string message;
  struct MailCase {
    MailConfig fields;
    bool ok;
  };
  // An address in either of the first two fields is enough, and all fields empty fails. One bad
  // entry in any field fails the whole dialog ("broken"), and so do a domain without a dot and a
  // space in the address.
  const MailCase mail_cases[] = {
      {{"a@b.com; c@d.org", "", "", "s", "", "", "", false}, true},
      {{"", "a@b.com", "", "", "", "", "", false}, true},
      {{"", "", "", "", "", "", "", false}, false},
      {{"a@b.com", "broken", "", "", "", "", "", false}, false},
      {{"a@b", "", "", "", "", "", "", false}, false},
      {{"a b@c.com", "", "", "", "", "", "", false}, false},
  };
  for (const MailCase& c : mail_cases) {
    message.clear();
    EXPECT_EQ(MailDialogConfig(c.fields, &config, &message), c.ok)
        << c.fields.to << "|" << c.fields.cc;
    EXPECT_EQ(message, c.ok ? "" : "Please recheck the email addresses you entered.");
  }

  SmsConfig sms;
  sms.phone = "5551234567";
  sms.gateway = "vtext.com";
  // Out-of-range limits are replaced by 110 and 3 in the stored config, not rejected.
  sms.max_char = 3;
  sms.max_sms = 0;
  ASSERT_TRUE(SmsDialogConfig(sms, &config, &message));
  EXPECT_NE(config.find("<max_char>110</max_char><max_sms>3</max_sms>"), std::string::npos);
  sms.phone = "555123456";
  EXPECT_FALSE(SmsDialogConfig(sms, &config, &message));
  EXPECT_EQ(message, Message(kSmsPhoneInvalid));
  sms.phone = "5551234567";
  sms.gateway = "";
  EXPECT_FALSE(SmsDialogConfig(sms, &config, &message));
  EXPECT_EQ(message, Message(kSmsGatewayInvalid));

  EXPECT_TRUE(CheckSenderAddress("me@example.com", &message));
  // An address at localhost is refused with the sender-address message.
  EXPECT_FALSE(CheckSenderAddress("me@localhost", &message));
  EXPECT_EQ(message, Message(kSenderAddressInvalid));
}

}  // namespace
}  // namespace vlm
