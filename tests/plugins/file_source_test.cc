/*
 * Tests the file source: its configuration stored as escaped element text, GetFileData, which may
 * start a program, wait for it and then read a file, CleanupFileSource's optional delete, its
 * descriptions, and CheckFileDialog's verdict on dialog fields. Scripts are written into a
 * temporary directory named by VLM_FILE_TEST_DIR, so %NAME% and ${NAME} expansion can be seen in
 * paths. FakeStarter records start requests instead of running anything, and MemoryDisk supplies
 * read failures without touching real files.
 */
#include "plugins/file_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "memory_disk.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;
using Outcome = FileDialogCheck::Outcome;

// Records what would be started; refuses every program but the ones listed.
class FakeStarter : public ProcessStarter {
 public:
  explicit FakeStarter(std::vector<std::string> startable) : startable_(std::move(startable)) {}
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string* error) override {
    // Refused requests are recorded too, which the document test relies on to see the first
    // attempt.
    requests.push_back(request);
    for (const std::string& name : startable_) {
      if (name == request.program) {
        *process = std::make_unique<Finished>();
        return true;
      }
    }
    *error = "not startable";
    return false;
  }
  std::vector<StartRequest> requests;

 private:
  struct Finished : Process {
    // A started fake has already finished with exit code 0, so any wait returns at once.
    WaitResult Wait(std::chrono::milliseconds) override { return WaitResult{true, 0}; }
  };
  std::vector<std::string> startable_;
};

class FileSourceTest : public ::testing::Test {
 protected:
  // Set for the fixture's lifetime, so scripts and configurations can name the directory through
  // the environment.
  FileSourceTest() { ::setenv("VLM_FILE_TEST_DIR", dir_.path().c_str(), 1); }
  ~FileSourceTest() override { ::unsetenv("VLM_FILE_TEST_DIR"); }

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.File(name);
    test::WriteWhole(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The fields go through WriteFileSourceConfig first, so each case uses the same text form
  // GetFileData reads when stored.
  bool Get(const FileSourceConfig& config, std::string* data, std::string* error,
           ProcessStarter& starter = RealProcessStarter()) {
    return GetFileData(WriteFileSourceConfig(config), starter, data, error);
  }

  test::TempDir dir_;
};

TEST_F(FileSourceTest, ConfigurationFormatDefaultsAndFlags) {
  FileSourceConfig config;
  config.path = "/tmp/a<b.txt";
  config.app = "%HOME%/run.sh";
  config.param = "\"x y\" <z>";
  config.wait = 12;
  config.delete_file = true;
  const std::string text = WriteFileSourceConfig(config);
  // Each '<' in a field becomes "<>", elements come in a fixed order, and flags are written as 0
  // or 1.
  EXPECT_EQ(text,
            "<path>/tmp/a<>b.txt</path><app>%HOME%/run.sh</app><param>\"x y\" <>z></param>"
            "<wait>12</wait><delete_file>1</delete_file><format>0</format>");
  const FileSourceConfig back = ReadFileSourceConfig(Unescape(Escape(text)) /* as stored */);
  EXPECT_EQ(back.path, config.path);
  EXPECT_EQ(back.param, config.param);
  EXPECT_EQ(back.wait, 12);
  EXPECT_TRUE(back.delete_file);
  EXPECT_FALSE(back.format);

  // With no path, app or wait element, strings default to empty and wait to 5.
  const FileSourceConfig defaults = ReadFileSourceConfig("<delete_file>2</delete_file>");
  EXPECT_EQ(defaults.path, "");
  EXPECT_EQ(defaults.app, "");
  EXPECT_EQ(defaults.wait, 5);
  EXPECT_FALSE(defaults.delete_file);  // only exactly 1 sets a flag
  EXPECT_TRUE(ReadFileSourceConfig("<format>1</format>").format);
}

TEST_F(FileSourceTest, RunsTheProgramWithExpandedSplitParametersThenReads) {
  // The script writes every argument after the first into the file named by the first, one per
  // line.
  Script("write.sh", "out=\"$1\"; shift; printf '%s\\n' \"$@\" > \"$out\"\n");
  FileSourceConfig config;
  config.path = dir_.File("data.txt");
  config.app = "${VLM_FILE_TEST_DIR}/write.sh";
  // The app uses the ${NAME} form and the parameters the %NAME% form; both expand, quotes keep
  // "two words" as one argument, and the unset variable stays as written.
  config.param = "\"%VLM_FILE_TEST_DIR%/data.txt\" \"two words\" %VLM_NOT_SET%";
  config.wait = 10;
  std::string data;
  std::string error;
  ASSERT_TRUE(Get(config, &data, &error)) << error;
  EXPECT_EQ(data, "two words\n%VLM_NOT_SET%\n");  // no zero byte appended
}

TEST_F(FileSourceTest, WaitZeroReadsAtOnceAndLeavesTheProgramRunning) {
  Script("slow.sh", "sleep 0.5; echo new > \"$1\"\n");
  test::WriteWhole(dir_.File("data.txt"), "old\n");
  FileSourceConfig config;
  config.path = dir_.File("data.txt");
  config.app = dir_.File("slow.sh");
  config.param = dir_.File("data.txt");
  // With wait 0 the file is read straight away, before the script's half-second sleep ends.
  config.wait = 0;
  std::string data;
  std::string error;
  ASSERT_TRUE(Get(config, &data, &error)) << error;
  EXPECT_EQ(data, "old\n");
  std::string later;
  // Up to 500 checks of 10 ms for the script's late write.
  for (int i = 0; i < 500 && later != "new\n"; ++i) {
    std::this_thread::sleep_for(10ms);
    later = test::ReadWhole(dir_.File("data.txt"));
  }
  EXPECT_EQ(later, "new\n") << "the program should have been started and left to finish";
}

TEST_F(FileSourceTest, ReadOutcomes) {
  test::WriteWhole(dir_.File("empty.txt"), "");
  test::WriteWhole(dir_.File("bytes.bin"), std::string("a\0b", 3));
  ::mkdir(dir_.File("folder").c_str(), 0755);
  struct Case {
    std::string path;
    std::string app;
    bool ok;
    std::string data;
    std::string error;
  };
  // Data keeps embedded zero bytes; a path that cannot be opened, even an empty one, gives the
  // same message with the path inserted.
  const Case cases[] = {
      {dir_.File("bytes.bin"), "", true, std::string("a\0b", 3), ""},
      {dir_.File("empty.txt"), "", true, "", ""},
      {dir_.File("missing.txt"), "", false, "",
       "Unable to read the file " + dir_.File("missing.txt") + "."},
      {"", "", false, "", "Unable to read the file ."},
      // Opens but cannot be read: success with no data.
      {dir_.File("folder"), "", true, "", ""},
      // A program that cannot start is passed over in silence.
      {dir_.File("bytes.bin"), dir_.File("no-such-program"), true, std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    FileSourceConfig config;
    config.path = c.path;
    config.app = c.app;
    config.wait = 1;
    // "stale" shows that a successful read replaces the data even when nothing is read.
    std::string data = "stale";
    std::string error;
    EXPECT_EQ(Get(config, &data, &error), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(data, c.data) << c.path;
    }
    // The error stays empty on every success.
    EXPECT_EQ(error, c.error) << c.path;
  }
}

// The app is a plain document: the first request runs it directly with the split parameters and is
// refused, and the second hands its expanded path alone to xdg-open; both are detached.
TEST_F(FileSourceTest, DocumentIsOpenedByItsApplication) {
  const std::string document = dir_.File("report.txt");
  test::WriteWhole(document, "not a program");
  test::WriteWhole(dir_.File("data.txt"), "d");
  FakeStarter starter({"xdg-open"});
  FileSourceConfig config;
  config.path = dir_.File("data.txt");
  config.app = "%VLM_FILE_TEST_DIR%/report.txt";
  config.param = "a \"b c\"";
  config.wait = 0;
  std::string data;
  std::string error;
  ASSERT_TRUE(Get(config, &data, &error, starter)) << error;
  EXPECT_EQ(data, "d");
  ASSERT_EQ(starter.requests.size(), 2u);
  EXPECT_EQ(starter.requests[0].program, document);
  EXPECT_EQ(starter.requests[0].arguments, (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(starter.requests[0].detached);
  EXPECT_EQ(starter.requests[1].program, "xdg-open");
  EXPECT_EQ(starter.requests[1].arguments, std::vector<std::string>{document});
  EXPECT_TRUE(starter.requests[1].detached);
}

TEST_F(FileSourceTest, OnlyCleanupDeletesAndOnlyWhenAsked) {
  const std::string path = dir_.File("data.txt");
  test::WriteWhole(path, "x");
  FileSourceConfig config;
  config.path = path;
  config.delete_file = true;
  std::string data;
  std::string error;
  ASSERT_TRUE(Get(config, &data, &error));
  // A second read finds the file again, so reading never deletes it, even with delete_file set.
  ASSERT_TRUE(Get(config, &data, &error)) << "gathering leaves the file in place";

  config.delete_file = false;
  // Clean-up removes the file only when delete_file is 1.
  CleanupFileSource(WriteFileSourceConfig(config));
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  config.delete_file = true;
  CleanupFileSource(WriteFileSourceConfig(config));
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  CleanupFileSource("<delete_file>1</delete_file>");  // no path: nothing to do
}

// Everything goes through the disk it is handed: a read that fails after
// opening gives no data, the clean-up and the dialog's check use it too.
TEST(FileSourceDiskTest, GoesThroughTheDiskItIsHanded) {
  test::MemoryDisk disk;
  disk.Put("/in/data.txt", "payload");
  FileSourceConfig config;
  config.path = "/in/data.txt";
  config.delete_file = true;
  std::string data = "stale", error;
  EXPECT_TRUE(
      GetFileData(WriteFileSourceConfig(config), RealProcessStarter(), &data, &error, disk));
  EXPECT_EQ(data, "payload");
  // One read fails after the open succeeds, which counts as success with empty data and no error.
  disk.FailNext(test::MemoryDisk::Op::kRead, "/in/data.txt", "bad sector");
  EXPECT_TRUE(
      GetFileData(WriteFileSourceConfig(config), RealProcessStarter(), &data, &error, disk));
  EXPECT_EQ(data, "");
  EXPECT_EQ(error, "");

  FileDialogFields fields;
  fields.path = "/in/data.txt";
  EXPECT_EQ(CheckFileDialog(fields, disk).outcome, FileDialogCheck::Outcome::kAccept);
  CleanupFileSource(WriteFileSourceConfig(config), disk);
  EXPECT_FALSE(disk.Has("/in/data.txt"));
  // Once the file is gone, the check asks whether to keep the setting.
  EXPECT_EQ(CheckFileDialog(fields, disk).outcome, FileDialogCheck::Outcome::kAsk);
  EXPECT_FALSE(
      GetFileData(WriteFileSourceConfig(config), RealProcessStarter(), &data, &error, disk));
  // The error names the file exactly as configured.
  EXPECT_EQ(error, "Unable to read the file /in/data.txt.");
}

TEST_F(FileSourceTest, Descriptions) {
  EXPECT_EQ(FileSourceDescription(), "Gets the information from a file");
  // The path is unescaped; an empty path element still gives the specific wording, while no path
  // element at all gives the general one.
  EXPECT_EQ(FileSourceSpecificDescription("<path>/var/x<>y</path>"),
            "Gets the information from the file: /var/x<y");
  EXPECT_EQ(FileSourceSpecificDescription("<path></path>"), "Gets the information from the file: ");
  EXPECT_EQ(FileSourceSpecificDescription("<app>a</app>"), "Gets the information from a file");
}

TEST_F(FileSourceTest, DialogChecks) {
  const std::string program = Script("run.sh", "exit 0\n");
  test::WriteWhole(dir_.File("data.txt"), "d");
  struct Case {
    const char* name;
    FileDialogFields fields;
    Outcome outcome;
    std::string message;
    std::string configuration;
  };
  const std::string d = dir_.path();
  // Fields are, in order, the path, a run flag, the program, wait, parameters and the two flags.
  // An empty path, or a run flag with no program, is refused. The stored path is expanded but the
  // program is kept as typed; a program that is not found makes the check ask, naming it expanded.
  // Without the run flag the program is cleared and wait reset to 5 while parameters stay, and the
  // file itself must exist or the check asks.
  const Case cases[] = {
      {"no path",
       {"", true, program, 5, "", false, false},
       Outcome::kRefuse,
       "Please enter full path of a file!",
       ""},
      {"run without program",
       {"%VLM_FILE_TEST_DIR%/out.txt", true, "", 5, "", false, false},
       Outcome::kRefuse,
       "Please enter the application path to run.",
       ""},
      {"program found",
       {"%VLM_FILE_TEST_DIR%/out.txt", true, "%VLM_FILE_TEST_DIR%/run.sh", 9, "-x", true, true},
       Outcome::kAccept,
       "",
       "<path>" + d +
           "/out.txt</path><app>%VLM_FILE_TEST_DIR%/run.sh</app><param>-x</param>"
           "<wait>9</wait><delete_file>1</delete_file><format>1</format>"},
      {"program missing",
       {d + "/out.txt", true, "${VLM_FILE_TEST_DIR}/gone.sh", 3, "", false, false},
       Outcome::kAsk,
       "The specified application " + d +
           "/gone.sh could not be found.\nDo you still want to keep your setting?",
       "<path>" + d +
           "/out.txt</path><app>${VLM_FILE_TEST_DIR}/gone.sh</app><param></param>"
           "<wait>3</wait><delete_file>0</delete_file><format>0</format>"},
      {"file found, no run",
       {d + "/data.txt", false, program, 9, "p", false, false},
       Outcome::kAccept,
       "",
       "<path>" + d +
           "/data.txt</path><app></app><param>p</param>"
           "<wait>5</wait><delete_file>0</delete_file><format>0</format>"},
      {"file missing, no run",
       {d + "/none.txt", false, "", 9, "", false, false},
       Outcome::kAsk,
       "The specified file does not seem to exist.\nWould you still want to keep the setting?",
       "<path>" + d +
           "/none.txt</path><app></app><param></param>"
           "<wait>5</wait><delete_file>0</delete_file><format>0</format>"},
  };
  // Every case checks outcome, message and configuration together; a refusal carries no
  // configuration.
  for (const Case& c : cases) {
    const FileDialogCheck check = CheckFileDialog(c.fields);
    EXPECT_EQ(check.outcome, c.outcome) << c.name;
    EXPECT_EQ(check.message, c.message) << c.name;
    EXPECT_EQ(check.configuration, c.configuration) << c.name;
  }
}

}  // namespace
}  // namespace vlm
