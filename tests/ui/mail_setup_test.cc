// The e-mail setup's derivations, and an e-mail notification made from its
// template running through the engine against a stand-in mail reader.
#include "ui/mail_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "builtin/builtin_conditions.h"
#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "plugins/file_source.h"
#include "test_support.h"
#include "ui/setup_messages.h"
#include "ui/templates.h"

namespace vlm {
namespace {

// Standard Base64 decoding that stops at the first "=". Each character adds 6 bits, and a byte is
// emitted whenever 8 bits are available. For example, "Zg==": Z=25 and g=32 give 25<<6|32 = 1632
// with 12 bits; after dropping 8 bits, 1632>>4 = 102, which is 'f'.
std::string Unbase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    value = value << 6 | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(value >> bits & 0xff);
    }
  }
  return out;
}

TEST(MailSetupTest, ChecksComeInTheDialogsOrder) {
  // A setup that passes every check.
  MailSetupFields good{"pop.example.org", "ann", "", true, "urgent", true, "boss", true};
  EXPECT_EQ(CheckMailSetup(good), 0);
  struct Case {
    const char* what;
    void (*change)(MailSetupFields&);
    int expected;
  } cases[] = {
      {"no server",
       [](MailSetupFields& f) {
         f.server.clear();
         f.user.clear();
       },
       msg::kMailNoServer},
      {"no user",
       [](MailSetupFields& f) {
         f.user.clear();
         f.keywords.clear();
       },
       msg::kMailNoUser},
      {"keywords box without keywords",
       [](MailSetupFields& f) {
         f.keywords.clear();
         f.sender_keywords.clear();
       },
       msg::kMailNoKeywords},
      {"sender box without keywords", [](MailSetupFields& f) { f.sender_keywords.clear(); },
       msg::kMailNoSenderKeywords},
      {"boxes off: empty keywords are fine",
       [](MailSetupFields& f) {
         f.keywords_on = f.sender_on = false;
         f.keywords.clear();
         f.sender_keywords.clear();
       },
       0},
  };
  for (const Case& c : cases) {
    MailSetupFields f = good;
    c.change(f);
    EXPECT_EQ(CheckMailSetup(f), c.expected) << c.what;
  }
  // The test-connection check also asks for a user, even with both keyword boxes off and empty.
  EXPECT_EQ(CheckMailTestFields({"s", "", "", false, "", false, "", true}), msg::kMailNoUser);
}

TEST(MailSetupTest, DerivedValues) {
  const UtcMoment moment{3, 7, 2024, 0, 5, 9, 42};
  const std::string stamp = MailTimeStamp(moment);
  // The fields are joined in order without padding: 3, 7, 2024, 0, 5, 9, 42 give "37202405942".
  EXPECT_EQ(stamp, "37202405942");
  EXPECT_EQ(MailOutputFile("/t", stamp), "/t/pop_37202405942.txt");
  // The seen file name appends "_s.txt" to the whole output path, the same name the reader script
  // below uses.
  EXPECT_EQ(MailSeenFile("/t/pop_1.txt"), "/t/pop_1.txt_s.txt");
  // With full details every tag has its own CRLF line and a blank line ends the template; without
  // them only from and subject are kept.
  EXPECT_EQ(MailMessageTemplate(true),
            "<#--from--#>\r\n<#--to--#>\r\n<#--cc--#>\r\n<#--date--#>\r\n<#--subject--#>\r\n"
            "<#--message--#>\r\n\r\n");
  EXPECT_EQ(MailMessageTemplate(false), "<#--from--#>\r\n<#--subject--#>\r\n\r\n");

  // Padding cases for inputs of 0 to 4 bytes.
  for (const auto& [bytes, base64] : std::map<std::string, std::string>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64(bytes), base64);
  }
  const std::string encoded = EncodeCredential("ann", 250);
  // The encoded credential is Base64 of the byte given as the second argument, followed by the
  // text.
  EXPECT_EQ(Unbase64(encoded),
            "\xfa"
            "ann");

  MailSetupFields f{"pop.example.org:110", "ann", "pw", false, "a,b", true, "", true};
  // A keyword text is passed even when its box is off; an empty one is not.
  EXPECT_EQ(MailOptionText(f), "/k:" + Base64("a,b"));
  f.sender_keywords = "boss";
  EXPECT_EQ(MailOptionText(f), "/k:" + Base64("a,b") + " /f:" + Base64("boss"));
  // The credentials are passed in already encoded, exactly as given.
  const MailCredentials c{"VVVV", "UFBQ"};
  // The program path and output file are quoted. The options follow as "/k:" and "/f:" with Base64
  // text, and "/u" ends the run command.
  EXPECT_EQ(
      MailRunCommand("/opt/v/quib", f, c, "/t/pop_1.txt"),
      "\"/opt/v/quib\" pop.example.org:110 VVVV UFBQ \"/t/pop_1.txt\" /k:YSxi /f:Ym9zcw== /u");
  f.keywords.clear();
  f.sender_keywords.clear();
  // With no options, two spaces are left before "/u".
  EXPECT_EQ(MailRunCommand("/q", f, c, "/o"), "\"/q\" pop.example.org:110 VVVV UFBQ \"/o\"  /u");
  // The test command quotes the user, leaves out the options and ends with "/t".
  EXPECT_EQ(MailTestCommand("/q", f, c, "/o"),
            "\"/q\" pop.example.org:110 \"VVVV\" UFBQ \"/o\" /t");
  f.server = std::string(300, 's');
  // A 300-character server is cut to its first 259 characters in the test command.
  EXPECT_NE(MailTestCommand("/q", f, c, "/o").find(" " + std::string(259, 's') + " \"VVVV\""),
            std::string::npos);

  // A reader that did not start cannot run. Exit code 0 means connected, 2 no connection, 3
  // refused, and 1 or any other code a bad answer.
  struct Outcome {
    bool started;
    int code;
    int message;
  } outcomes[] = {{false, 0, msg::kMailTestCannotRun},   {true, 0, msg::kMailTestConnected},
                  {true, 2, msg::kMailTestNoConnection}, {true, 3, msg::kMailTestRefused},
                  {true, 1, msg::kMailTestBadAnswer},    {true, 137, msg::kMailTestBadAnswer}};
  for (const Outcome& o : outcomes) EXPECT_EQ(MailTestOutcome(o.started, o.code), o.message);
}

TEST(MailSetupTest, TemplateReadsAsTheNotificationTheSetupDescribes) {
  const std::string command = "\"/opt/v/quib\" pop.example.org VVVV UFBQ \"/t/pop_42.txt\"  /u";
  // Fills the id, output path, command and message template into the alert text that
  // ParseAlertText reads back.
  const std::string text =
      MailTemplateText("42", "/t/pop_42.txt", command, MailMessageTemplate(false));
  AlertRecord r;
  std::string error;
  ASSERT_TRUE(ParseAlertText(text, false, "", &r, &error)) << error;
  EXPECT_EQ(error, "");  // the checksum matches the filled text
  EXPECT_EQ(r.id, "42");
  EXPECT_EQ(r.name, "Email alert");
  EXPECT_EQ(r.protect, 15);
  EXPECT_EQ(r.query_frequency, 10);
  ASSERT_EQ(r.information_source.key, kFileSourceKey);
  const FileSourceConfig source = ReadFileSourceConfig(r.information_source.configuration);
  EXPECT_EQ(source.path, "/t/pop_42.txt");
  EXPECT_EQ(source.app, "/opt/v/quib");
  // The command is split: the quoted program becomes the app and the rest, double space included,
  // becomes the parameter.
  EXPECT_EQ(source.param, "pop.example.org VVVV UFBQ \"/t/pop_42.txt\"  /u");
  EXPECT_EQ(source.wait, 60);
  EXPECT_FALSE(source.delete_file);
  ASSERT_EQ(r.tests.size(), 2u);
  EXPECT_EQ(r.tests[0].type, 32);
  // The first test reads the count tag that the reader writes, against the value 0.
  EXPECT_EQ(r.tests[0].tag, "#--count--#");
  EXPECT_EQ(r.tests[0].value, "0");
  EXPECT_EQ(r.tests[1].type, 4);
  EXPECT_EQ(r.format.key, kMessageBuilderKey);
  // The message template is stored inside <msg>, and each "<#" of the template appears there as
  // "<>#".
  EXPECT_EQ(r.format.configuration,
            "<msg><>#--from--#>\r\n<>#--subject--#>\r\n\r\n</msg><rep>5</rep>");
  EXPECT_EQ(r.send.key, kPopupSenderKey);
  EXPECT_EQ(r.schedule.type, kScheduleDaily);
  EXPECT_EQ(r.schedule.recur_amount, -1);
}

// Records the pop-ups the engine's pop-up sender posts.
class PopupRecorder : public UiMessageSink {
 public:
  // Posts and Take share messages_ under one mutex.
  void PostAlertDeleted(const std::string&) override {}
  void PostPopAlert(const std::string&, const std::string& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back(message);
  }
  // Returns the pop-ups since the last call and empties the list, so each run's pop-ups are
  // checked on their own.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(messages_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A stand-in for the mail reader with its command line: it reports each
// message of "mailbox" (id|from|subject|text lines) once, remembering the
// ids it reported in the "_s.txt" file beside the output file, and records
// its arguments.
std::string WriteFakeReader(const test::TempDir& dir) {
  // The script saves its arguments to args.txt. It reads "mailbox" from its own folder and writes
  // the count tag plus one tagged block per new message to the output file.
  const std::string path = dir.File("quib");
  test::WriteWhole(path, R"SH(#!/bin/sh
out="$4"; seen="${out}_s.txt"; here="$(dirname "$0")"
printf '%s\n' "$@" > "$here/args.txt"
touch "$seen"
count=0; found=""
while IFS='|' read -r id from subject text; do
  [ -z "$id" ] && continue
  grep -qx "$id" "$seen" && continue
  count=$((count + 1))
  found="$found<#--from--#>$from</#--from--#><#--to--#>me@example.org</#--to--#><#--cc--#></#--cc--#><#--date--#>today</#--date--#><#--subject--#>$subject</#--subject--#><#--message--#>$text</#--message--#>"
  echo "$id" >> "$seen"
done < "$here/mailbox"
printf '<#--count--#>%d</#--count--#>%s' "$count" "$found" > "$out"
)SH");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(MailAlertTest, AlertsOncePerNewMessage) {
  test::TempDir program, data, logs, temp;
  const std::string quib = WriteFakeReader(program);
  // The mailbox starts with one message, id 1.
  test::WriteWhole(program.File("mailbox"), "1|ann@example.org|Lunch?|At noon\n");

  // No keyword text is given, so the run command carries only "/u" after the output file.
  MailSetupFields fields{"127.0.0.1:1110", "ann", "secret", false, "", false, "", true};
  const MailCredentials credentials{EncodeCredential(fields.user, 7),
                                    EncodeCredential(fields.password, 9)};
  // The current time names both the output file and the alert id.
  const std::string stamp = MailTimeStamp(CurrentUtcMoment());
  const std::string output = MailOutputFile(temp.path(), stamp);
  const std::string text = MailTemplateText(
      stamp, output, MailRunCommand(quib, fields, credentials, output), MailMessageTemplate(false));
  AlertRecord record;
  std::string error;
  ASSERT_TRUE(ParseAlertText(text, false, "", &record, &error)) << error;

  PluginRegistry registry(program.path(), BuiltinModule(VELMORANT_BINARY));
  registry.Load();
  auto recorder = std::make_shared<PopupRecorder>();
  // The builtin context is replaced with a copy whose ui is the recorder, so pop-ups land there;
  // the previous context is put back at the end.
  const std::shared_ptr<const BuiltinContext> previous = GetBuiltinContext();
  auto context = std::make_shared<BuiltinContext>(*previous);
  context->ui = recorder;
  SetBuiltinContext(context);

  EngineSettings settings;
  settings.data_folder = data.path();
  settings.log_folder = logs.path();
  settings.temp_folder = temp.path();
  settings.conditions = BuiltinConditions();
  Engine engine(registry, RealDisk(), settings);
  // Runs the record once and copies the resulting status into it, so the next run starts from that
  // status.
  auto run = [&]() {
    const std::vector<RunResult> results = engine.RunNow({record}, 1);
    EXPECT_EQ(results.size(), 1u);
    record.status = results.front().status;
    return results.front();
  };

  const RunResult first = run();
  EXPECT_EQ(first.outcome, RunOutcome::kSent) << first.run_log;
  std::vector<std::string> shown = recorder->Take();
  ASSERT_EQ(shown.size(), 1u);
  // With the short template the pop-up begins with the from line, then the subject line.
  EXPECT_EQ(shown[0].rfind("ann@example.org\r\nLunch?\r\n", 0), 0u) << shown[0];
  // The reader got the decoded-able credentials and the output file.
  const std::string args = test::ReadWhole(program.File("args.txt"));
  // The double space before "/u" yields no empty argument. The reader receives server, user,
  // password, output file and "/u" as five arguments.
  EXPECT_EQ(args, "127.0.0.1:1110\n" + credentials.user + "\n" + credentials.password + "\n" +
                      output + "\n/u\n");
  EXPECT_EQ(Unbase64(credentials.user),
            "\x07"
            "ann");

  // Id 1 is now in the seen file, so the reader reports a count of 0 and nothing is sent.
  const RunResult nothing_new = run();
  EXPECT_EQ(nothing_new.outcome, RunOutcome::kNotSent) << nothing_new.run_log;
  EXPECT_TRUE(recorder->Take().empty());

  // A second message joins the first; only id 2 is new.
  test::WriteWhole(program.File("mailbox"),
                   "1|ann@example.org|Lunch?|At noon\n"
                   "2|bob@example.org|Report|Attached\n");
  const RunResult second = run();
  EXPECT_EQ(second.outcome, RunOutcome::kSent) << second.run_log;
  shown = recorder->Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("bob@example.org\r\nReport\r\n", 0), 0u) << shown[0];
  // The earlier message is not shown again.
  EXPECT_EQ(shown[0].find("ann@"), std::string::npos);

  SetBuiltinContext(previous);
}

}  // namespace
}  // namespace vlm
