// The scripting commands of the real program: --list --json, --run --json,
// --export ID -, --import, --enable, --disable and --delete, on their own
// and handed to a running instance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/app/velmorant_process.h"

namespace vlm {
namespace {

using nlohmann::json;

// ExerciseEveryCommand carries the expectations, so both the instance-less test and the instance
// test check the same behaviour.
class JsonCommandsTest : public ::testing::Test {
 protected:
  // The example plug-ins are registered before any instance starts.
  void SetUp() override {
    // Written in SetUp so that both the program and any background instance find the example
    // source and sender when they load plug-ins.
    test::WriteWhole(app_.File("plugin.xml"),
                     test::ExampleSourceEntry() + test::ExampleSenderEntry());
  }
  // If a failed assertion left a background instance running, this stops it. With no instance
  // running the call simply fails, which is why its result is ignored.
  void TearDown() override {
    std::string ignored;
    app_.Run({"--quit"}, &ignored);
  }
  int Run(const std::vector<std::string>& args, std::string* output) {
    return app_.Run(args, output);
  }
  json List() {
    std::string out;
    EXPECT_EQ(Run({"--list", "--json"}, &out), 0) << out;
    // With exceptions off, unparsable output gives a discarded value instead of throwing, so the
    // checks on it fail rather than abort the test.
    return json::parse(out, nullptr, false);
  }
  // Imports a notification whose example sender appends to sent.txt; its id.
  std::string Import(const std::string& name) {
    const std::string file = work_.File(name + ".vlm");
    // The example sender appends the message "hello" to sent.txt, and the run check below reads
    // that file back.
    test::WriteWhole(file, test::ExampleNotification(name, "hello", work_.File("sent.txt"),
                                                     Now() + kTicksPerDay));
    std::string out;
    // Uses the --import command rather than the SILENT_MODE_START form.
    EXPECT_EQ(Run({"--import", file}, &out), 0) << out;
    return test::IdOf(app_, name);
  }

  // Every command once, through whatever answers them (the program itself
  // or the running instance).
  void ExerciseEveryCommand() {
    const std::string id = Import("Scripted");
    ASSERT_FALSE(id.empty());
    json list = List();
    ASSERT_EQ(list["total"], 1) << list;
    EXPECT_EQ(list["items"][0]["id"], id);
    EXPECT_EQ(list["items"][0]["name"], "Scripted");
    EXPECT_EQ(list["items"][0]["enabled"], true);
    // nextDue is filled while the notification is enabled and becomes null once it is disabled.
    EXPECT_FALSE(list["items"][0]["nextDue"].is_null());

    std::string out;
    ASSERT_EQ(Run({"--run", id, "--json"}, &out), 0) << out;
    const json ran = json::parse(out, nullptr, false);
    EXPECT_EQ(ran["outcome"], "sent") << out;
    EXPECT_FALSE(ran["steps"].empty()) << out;
    // One forced-free run sends once, so the file holds exactly one line.
    EXPECT_EQ(test::ReadWhole(work_.File("sent.txt")), "hello\n");

    ASSERT_EQ(Run({"--disable", id}, &out), 0) << out;
    EXPECT_EQ(out, "Disabled: Scripted\n");
    list = List();
    EXPECT_EQ(list["items"][0]["enabled"], false);
    EXPECT_TRUE(list["items"][0]["nextDue"].is_null());
    // A disabled notification refuses --run with exit 1; --force overrides that and succeeds.
    EXPECT_EQ(Run({"--run", id, "--json"}, &out), 1) << out;
    ASSERT_EQ(Run({"--run", id, "--force", "--json"}, &out), 0) << out;
    ASSERT_EQ(Run({"--enable", id}, &out), 0) << out;
    EXPECT_EQ(List()["items"][0]["enabled"], true);

    // "-" as the destination writes the exported record to standard output instead of a file.
    ASSERT_EQ(Run({"--export", id, "-"}, &out), 0) << out;
    EXPECT_NE(out.find("<name>Scripted</name>"), std::string::npos) << out;

    ASSERT_EQ(Run({"--delete", id}, &out), 0) << out;
    EXPECT_EQ(out, "Deleted: Scripted\n");
    EXPECT_EQ(List()["total"], 0);
    // Once the notification is deleted, each command that takes its id exits 1 and names the
    // missing id.
    for (const char* command : {"--delete", "--enable", "--disable"}) {
      EXPECT_EQ(Run({command, id}, &out), 1) << command;
      EXPECT_EQ(out.rfind("velmorant: no notification " + id, 0), 0u) << command << out;
    }
    EXPECT_EQ(Run({"--export", id, "-"}, &out), 1);
  }

  test::Installation app_;
  test::TempDir work_;
};

TEST_F(JsonCommandsTest, WorkOnTheDataFolderWithoutAnInstance) { ExerciseEveryCommand(); }

TEST_F(JsonCommandsTest, GoThroughTheRunningInstance) {
  // Started before any command, so each command is handed to this instance instead of working on
  // the data folder directly.
  test::BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  ExerciseEveryCommand();
  std::string out;
  // --quit asks the instance to end; Wait then reports its exit code, which must be 0.
  ASSERT_EQ(Run({"--quit"}, &out), 0) << out;
  EXPECT_EQ(instance.Wait(), 0);
}

TEST_F(JsonCommandsTest, RefusesMisusedArguments) {
  std::string out;
  // Each case is a usage error with exit 2: an unknown output flag, a repeated --json, a missing
  // id, an extra argument, a missing file and a missing destination.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--list", "--xml"},
                                             {"--run", "x", "--json", "--json"},
                                             {"--enable"},
                                             {"--delete", "a", "b"},
                                             {"--import"},
                                             {"--export", "a"}}) {
    EXPECT_EQ(Run(args, &out), 2) << args[0] << " " << out;
  }
}

}  // namespace
}  // namespace vlm
