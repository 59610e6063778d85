/*
 * Checks loading of older-format notification files. LoadAlertText reads fixture files and
 * converts legacy email, web-page and mail settings into current plugin slots and configurations.
 * A checksum mismatch is reported as error text while the file still loads, and imports receive a
 * new id. Other tests cover ParseAlertText's field limits and splitting a command into program and
 * parameters.
 */
#include "engine/legacy_alert.h"

#include <gtest/gtest.h>

#include "engine/alert_file.h"
#include "platform/file_cipher.h"
#include "plugins/file_source.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

class LegacyAlertTest : public ::testing::Test {
 protected:
  // Cipher contexts are keyed under a fixed name before each test, ahead of any load.
  void SetUp() override { KeyCipherContexts("legacy-test"); }
  // Loading must succeed, but `error` may still carry a warning such as "File changed!" for the
  // caller to check.
  AlertRecord Load(const std::string& fixture, bool is_import, std::string* error) {
    AlertRecord r;
    EXPECT_TRUE(LoadAlertText(store_, test::ReadWhole(test::FixturePath(fixture)),
                              {is_import, true}, &r, error))
        << *error;
    return r;
  }
  test::FixedClock clock_{At(2026, 12, 12, 10, 0, 0)};
  AlertStore store_;
};

TEST_F(LegacyAlertTest, EmailTemplateConvertsToFileSourceAndMessageBuilder) {
  std::string error;
  const AlertRecord r = Load("legacy_email.vlm", false, &error);
  // An empty error means the stored checksum matched.
  EXPECT_EQ(error, "");  // checksum matches
  EXPECT_EQ(r.id, "legacy-1");
  EXPECT_EQ(r.name, "Email alert");
  EXPECT_EQ(r.protect, 15);
  EXPECT_EQ(r.encode_type, 1);
  EXPECT_TRUE(r.fail_notice);
  EXPECT_EQ(r.information_source.key, kFileSourceKey);
  const FileSourceConfig file = ReadFileSourceConfig(r.information_source.configuration);
  EXPECT_EQ(file.path, "/opt/v/temp/pop_1.txt");
  EXPECT_EQ(file.app, "/opt/v/quib");
  EXPECT_EQ(file.param, "pop.example.org dXNlcg== cGFzcw== \"/opt/v/temp/pop_1.txt\"  /u");
  EXPECT_EQ(file.wait, 60);
  EXPECT_FALSE(file.delete_file);
  EXPECT_FALSE(file.format);
  // The legacy template and the repeat count 5 become a message-builder slot.
  EXPECT_EQ(r.format, (PluginSlot{kMessageBuilderKey, MessageBuilderConfiguration(
                                                          "<#--from--#>\r\n<#--subject--#>", 5)}));
  EXPECT_EQ(r.send, (PluginSlot{kPopupSenderKey, ""}));
  ASSERT_EQ(r.tests.size(), 2u);
  EXPECT_EQ(r.tests[0].type, 32);
  EXPECT_EQ(r.tests[0].tag, "#--count--#");
  EXPECT_EQ(r.tests[1].type, 4);
  EXPECT_EQ(r.query_frequency, 10);
  EXPECT_EQ(r.schedule.recur_amount, -1);
  EXPECT_EQ(FormatTimeStamp(r.schedule.start), "09/14/2002 08:00:00");
  EXPECT_EQ(FormatTimeStamp(r.schedule.end), "09/06/2032 20:00:00");

  // Converted notifications are written in the current layout and read back alike.
  AlertRecord again;
  // Round trip: the converted record is written in the current layout, parsed, and written again,
  // and both texts must match exactly.
  ASSERT_TRUE(ParseAlertText(AlertText(r, false), false, "", &again, &error));
  EXPECT_EQ(AlertText(again, false), AlertText(r, false));
}

TEST_F(LegacyAlertTest, ChangedFileStillLoadsAndConvertsWebAndMail) {
  std::string error;
  const AlertRecord r = Load("legacy_web_mail_changed.vlm", true, &error);
  // A checksum mismatch yields this text, but the record still loads fully.
  EXPECT_EQ(error, "File changed!");
  EXPECT_EQ(r.name, std::string(98, 'N'));
  EXPECT_NE(r.id, "legacy-2");  // imports get a new id
  EXPECT_EQ(r.information_source.key, kWebPageSourceKey);
  UrlSourceConfig web;
  ASSERT_TRUE(ReadUrlSourceConfig(r.information_source.configuration, &web));
  // Query characters such as & and < survive conversion unchanged.
  EXPECT_EQ(web.url, "http://127.0.0.1/p?a=1&b=<2");
  EXPECT_EQ(web.user, "joe");
  EXPECT_EQ(web.password, "secret");
  EXPECT_EQ(web.type, 1);
  EXPECT_EQ(r.format.key, kMessageFileKey);
  const FileSourceConfig file = ReadFileSourceConfig(r.format.configuration);
  EXPECT_EQ(file.path, "/tmp/msg.txt");
  EXPECT_TRUE(file.format);
  EXPECT_EQ(r.send.key, kMailSenderKey);
  EXPECT_EQ(r.send.configuration,
            MailSenderConfiguration("a@example.org;b@example.org", "Subject", "u", "p"));
  EXPECT_EQ(r.script_delete, "/tmp/x|");
}

// A msg_repeat of 101 is dropped to 0, while 100 is kept. A delivery_type of 4 leaves the send key
// empty.
TEST_F(LegacyAlertTest, FieldRules) {
  struct Case {
    std::string info;
    std::string expect_send_key;
    int expect_repeat;
  } cases[] = {
      {"<message><msg_repeat>101</msg_repeat></message><delivery><delivery_type>4</delivery_type></"
       "delivery>",
       "", 0},
      {"<message><msg_repeat>100</msg_repeat></message>", "", 100},
  };
  for (const auto& c : cases) {
    // Wraps each case's fields in the smallest alert document that parses.
    const std::string text = "<alert><alertinfo><name>x</name>" + c.info + "</alertinfo></alert>";
    AlertRecord r;
    std::string error;
    ASSERT_TRUE(ParseAlertText(text, false, "", &r, &error));
    EXPECT_EQ(r.send.key, c.expect_send_key);
    EXPECT_EQ(r.format.configuration, MessageBuilderConfiguration("", c.expect_repeat));
  }
}

// Cases: a quoted program keeps its spaces and loses the quotes. An unquoted command splits at the
// first space. A lone program gets empty parameters. An empty command gives both parts empty.
TEST(LegacyProgramAndParameters, SplitsProgramAndParameters) {
  struct Case {
    const char* command;
    const char* program;
    const char* parameters;
  } cases[] = {
      {"\"/opt/my app/quib\" a b", "/opt/my app/quib", "a b"},
      {"/bin/prog -x y", "/bin/prog", "-x y"},
      {"/bin/prog", "/bin/prog", ""},
      {"\"/bin/prog\"", "/bin/prog", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string program, parameters;
    SplitProgramAndParameters(c.command, &program, &parameters);
    EXPECT_EQ(program, c.program) << c.command;
    EXPECT_EQ(parameters, c.parameters) << c.command;
  }
}

}  // namespace
}  // namespace vlm
