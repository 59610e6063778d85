// Runs the real `velmorant` program against a temporary base folder and
// settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "content/conditions.h"
#include "delivery/push_senders.h"
#include "delivery/run_open_post.h"
#include "tests/app/velmorant_process.h"

namespace vlm {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // Runs the program with `args`; returns its exit code and fills `output`
  // with what it wrote to standard output and standard error.
  int Run(const std::vector<std::string>& args, std::string* output) {
    return app_.Run(args, output);
  }
  // A notification that gathers, formats and sends nothing, of its own
  // delivery (not the default one).
  static AlertRecord Quiet(const std::string& name) {
    AlertRecord r;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kMessageBuilderKey, ""};
    r.send = {kNoneSenderKey, "none"};
    r.fail_notice_config = {kNoneSenderKey, "none"};
    return r;
  }
  // Imports the record quietly; returns its id.
  std::string Import(const AlertRecord& r) {
    std::string text = AlertText(r, true);
    text.insert(text.rfind("</alert_config>"), "<nodefault>1</nodefault>\r\n");
    test::WriteWhole(work_.File(r.name + ".vlm"), text);
    std::string out;
    EXPECT_EQ(Run({work_.File(r.name + ".vlm"), "SILENT_MODE_START"}, &out), 0) << out;
    return test::IdOf(app_, r.name);
  }
  test::Installation app_;
  test::TempDir work_;
};

TEST_F(CommandLineTest, PluginsListsEveryPluginWithItsKeyTypeAndDescription) {
  std::string out;
  ASSERT_EQ(Run({"--plugins"}, &out), 0) << out;
  EXPECT_NE(
      out.find(std::string(kSendNotifyAddressKey) + "\tsend\tSends to notification addresses\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string(kSendNtfyKey) + "\tsend\tSends to an ntfy topic\n"),
            std::string::npos);
  EXPECT_NE(out.find(std::string(kNoneSourceKey) + "\tinformation\tDoes nothing\n"),
            std::string::npos);
  // Every line has its three fields: the thirty-one built-ins.
  size_t lines = 0;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line); ++lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  }
  EXPECT_EQ(lines, 31u);
  EXPECT_EQ(Run({"--plugins", "x"}, &out), 2);
}

TEST_F(CommandLineTest, ExportLeavesSecretsOutUnlessAskedAndTheImportSaysWhatToFillIn) {
  AlertRecord r = Quiet("Pushed");
  PushConfig ntfy;
  ntfy.service = PushService::kNtfy;
  ntfy.topic = "alerts";
  ntfy.token = "tk_SECRET";
  r.send = {kSendNtfyKey, WritePushConfig(ntfy)};
  const std::string id = Import(r);
  ASSERT_FALSE(id.empty());

  std::string out;
  const std::string exported = work_.File("pushed.vlm");
  ASSERT_EQ(Run({"--export", id, exported}, &out), 0) << out;
  const std::string text = test::ReadWhole(exported);
  EXPECT_EQ(text.find("tk_SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("secrets_removed"), std::string::npos) << text;

  // Imported as it is, it would take the default delivery in place of its own.
  std::string own = text;
  own.insert(own.rfind("</alert_config>"), "<nodefault>1</nodefault>\r\n");
  test::WriteWhole(exported, own);
  ASSERT_EQ(Run({exported, "SILENT_MODE_START"}, &out), 0) << out;
  EXPECT_NE(out.find("Sends to an ntfy topic: secrets were removed when it was exported; fill in "
                     "again: token"),
            std::string::npos)
      << out;

  ASSERT_EQ(Run({"--export", id, exported, "--include-secrets"}, &out), 0) << out;
  EXPECT_NE(test::ReadWhole(exported).find("tk_SECRET"), std::string::npos);
  EXPECT_EQ(Run({"--export", id, exported, "--secrets"}, &out), 2);
}

TEST_F(CommandLineTest, ImportListExportAndImportAgain) {
  std::string out;
  ASSERT_EQ(Run({test::FixturePath("legacy_email.vlm"), "SILENT_MODE_START"}, &out), 0) << out;
  // Then what it runs: the mail reader, with the address it reads.
  EXPECT_EQ(out.rfind("Success: Saved the alert Email alert.\nRuns the program ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  ASSERT_EQ(Run({"--list"}, &out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_FALSE(std::getline(lines, line)) << "one notification expected";
  const std::string id = out.substr(0, out.find('\t'));
  EXPECT_EQ(id.size(), 36u);
  // Daily from 08:00 until 2032: due today or tomorrow at 08:00.
  EXPECT_NE(out.find("\tEmail alert\t0\t"), std::string::npos) << out;
  EXPECT_NE(out.find(" 08:00:00\n"), std::string::npos) << out;

  const std::string exported = work_.File("exported.vlm");
  ASSERT_EQ(Run({"--export", id, exported}, &out), 0) << out;
  const std::string text = test::ReadWhole(exported);
  EXPECT_EQ(text.rfind("<alert_config>\r\n", 0), 0u);
  EXPECT_EQ(text.find("<id>"), std::string::npos);
  EXPECT_EQ(text.find("<encode_type>"), std::string::npos);

  ASSERT_EQ(Run({exported, "SILENT_MODE_START"}, &out), 0) << out;
  ASSERT_EQ(Run({"--list"}, &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  // The data folder holds enciphered files and the settings file holds the
  // installation's identity.
  EXPECT_NE(test::ReadWhole(app_.File("registry.ini")).find("installId="), std::string::npos);
  EXPECT_NE(
      test::ReadWhole(app_.File("config/autostart/velmorant.desktop")).find("\" lomxo08057207\n"),
      std::string::npos);
  EXPECT_EQ(test::ReadWhole(app_.data() + "/alert_" + id + ".pts").find("Email"),
            std::string::npos);
}

TEST_F(CommandLineTest, FailuresAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output_start;
  } cases[] = {
      {{"--version"}, 0, "velmorant "},
      {{"--help"}, 0, "Usage: velmorant"},
      {{"--bogus"}, 2, "velmorant: unknown option --bogus"},
      {{"--run"}, 2, "velmorant: --run takes an id or \"all\", then --force"},
      {{"--run", "all", "now"}, 2, "velmorant: --run takes an id or \"all\", then --force"},
      {{"--quit", "now"}, 2, "velmorant: --quit takes no argument"},
      {{"SILENT_MODE_START", "x"}, 2, "velmorant: unexpected argument x"},
      {{"/install_plugin"}, 2, "velmorant: /install_plugin takes one path"},
      {{"/install_plugin", work_.File("missing.xml")}, 1, "velmorant: cannot read"},
      {{"--quit"}, 1, "velmorant: no instance is running"},
      {{"--export", "missing-id", "/tmp/x"}, 1, "velmorant: no notification missing-id"},
      {{"--run", "missing-id"}, 1, "velmorant: no notification missing-id"},
      {{"--run", "../db/alert_x"}, 1, "velmorant: no notification ../db/alert_x"},
      {{work_.File("nothing.vlm"), "SILENT_MODE_START"}, 1, "Failed: cannot open"},
  };
  std::string out;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args, &out), c.code) << c.args[0] << "\n" << out;
    EXPECT_EQ(out.rfind(c.output_start, 0), 0u) << c.args[0] << "\n" << out;
    if (c.code == 2) {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
  }
  test::WriteWhole(work_.File("noname.vlm"),
                   "<alert_config><information_source><plugin_key>K</plugin_key>"
                   "</information_source></alert_config>");
  EXPECT_EQ(Run({work_.File("noname.vlm"), "SILENT_MODE_START"}, &out), 1);
  EXPECT_EQ(out, "Failed: Alert file is malformed; tag name has problems.\n");
}

// The quiet import prints, after its "Success" line, every program the
// notification may run and every file it may write or delete, however
// deeply nested, as the window's import shows them. Its script includes
// stay in the notification's own folder, and an import whose stored file
// would not load whole is refused.
TEST_F(CommandLineTest, QuietImportListsWhatItRunsAndWritesAndRefusesWhatWouldNotLoad) {
  test::WriteWhole(app_.File("quib"), "the mail reader");
  AlertRecord r = Quiet("Nested");
  RunConfig run;
  run.application = "HELPER";
  run.save_into = "/srv/raw.txt";
  run.clean_up = true;
  TestOrConfig any;
  any.history = "h";
  any.conditions = {{kConditionPlugin, kTestRunKey, WriteRunConfig(run), "", false}};
  r.tests = {{kConditionPlugin, kTestOrKey, WriteTestOrConfig(any), "", false}};
  std::string text = AlertText(r, true);
  text.insert(text.rfind("</alert_config>"),
              "<nodefault>1</nodefault><script_include><script_file>$(velmorant_base)/quib"
              "</script_file><script_code>evil</script_code><script_replace>HELPER"
              "</script_replace></script_include>");
  test::WriteWhole(work_.File("nested.vlm"), text);
  std::string out;
  ASSERT_EQ(Run({work_.File("nested.vlm"), "SILENT_MODE_START"}, &out), 0) << out;
  const std::string own = app_.File("temp/includes/" + test::IdOf(app_, "Nested") + "/quib");
  EXPECT_EQ(out,
            "Success: Saved the alert Nested.\n"
            "Runs the program " +
                own +
                "\n"
                "Writes the file /srv/raw.txt each time it runs\n"
                "Deleting the notification removes the file /srv/raw.txt\n"
                "Writes the file " +
                own + " when imported\n");
  EXPECT_EQ(test::ReadWhole(app_.File("quib")), "the mail reader");
  EXPECT_EQ(test::ReadWhole(own), "evil");

  AlertRecord huge = r;
  huge.tests.clear();
  huge.name = "Huge";
  huge.description.assign(49'960 - AlertText(huge, true).size(), 'd');
  test::WriteWhole(work_.File("huge.vlm"), AlertText(huge, true));
  EXPECT_EQ(Run({work_.File("huge.vlm"), "SILENT_MODE_START"}, &out), 1);
  EXPECT_EQ(out.rfind("Failed: The notification Huge was not saved: stored it would take ", 0), 0u)
      << out;
  ASSERT_EQ(Run({"--list"}, &out), 0);
  EXPECT_EQ(out.find("Huge"), std::string::npos) << out;
}

// Without a running instance --run carries out the whole pipeline in its own
// engine, and the statuses are on disk when it ends.
TEST_F(CommandLineTest, RunPrintsOneLinePerNotificationAndKeepsTheStatus) {
  AlertRecord quiet = Quiet("Quiet");
  quiet.duplicate_check = 1;  // the second run finds the same message sent
  AlertRecord broken = Quiet("Broken");
  broken.information_source.key = "no-such-plugin";
  const std::string quiet_id = Import(quiet);
  const std::string broken_id = Import(broken);

  std::string out;
  ASSERT_EQ(Run({"--run", "all"}, &out), 0) << out;
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::vector<std::string> expected = {broken_id + "\tBroken\tfailed", quiet_id + "\tQuiet\tsent"};
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << out;

  ASSERT_EQ(Run({"--run", quiet_id}, &out), 0);
  EXPECT_EQ(out, quiet_id + "\tQuiet\tnot sent\n");
  const AlertStatus status = app_.ReadStatus(quiet_id);
  EXPECT_EQ(status.sent_number, 1);
  EXPECT_FALSE(status.sent_ones.empty());
  EXPECT_NE(app_.RunLog(quiet_id).find("Duplicate check - Exact same data was sent previously."),
            std::string::npos);
  EXPECT_NE(app_.RunLog(broken_id).find("Unable to load the plugin component"), std::string::npos);
}

// A finished notification (its send limit reached) is not run again, so its
// sent count never passes the limit, unless the user forces the run.
TEST_F(CommandLineTest, RunSkipsAFinishedNotificationUnlessForced) {
  AlertRecord once = Quiet("Once");
  once.send_limit = 1;
  const std::string id = Import(once);

  std::string out;
  ASSERT_EQ(Run({"--run", id}, &out), 0) << out;
  EXPECT_EQ(out, id + "\tOnce\tsent\n");
  EXPECT_EQ(app_.ReadStatus(id).state, 1);

  EXPECT_EQ(Run({"--run", id}, &out), 1);
  EXPECT_EQ(out, "velmorant: notification " + id + " (Once) is disabled; --force runs it anyway\n");
  EXPECT_EQ(Run({"--run", "all"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(app_.ReadStatus(id).sent_number, 1);

  ASSERT_EQ(Run({"--run", id, "--force"}, &out), 0) << out;
  EXPECT_EQ(out, id + "\tOnce\tsent\n");
  EXPECT_EQ(app_.ReadStatus(id).sent_number, 2);
}

}  // namespace
}  // namespace vlm
