// "/uninstall_alerter": what goes, what stays, and when it refuses.
#include "app/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/app/velmorant_process.h"

namespace vlm {
namespace {

namespace fs = std::filesystem;
using test::BackgroundInstance;

constexpr char kUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Checks each name against all three classifiers at once, so a wrong true from any of them shows.
// Log names count only with a known id in front. "legacy-1073.log" counts because "legacy-1" is in
// the set, while "other-1073.log" does not.
TEST(UninstallFiles, OnlyNamesTheProgramMakesCountAsItsOwn) {
  const std::set<std::string, std::less<>> ids = {"legacy-1"};
  struct Case {
    std::string name;
    bool data, log, temp;
  } cases[] = {
      {std::string("alert_") + kUuid + ".pts", true, false, false},
      {std::string("alert_") + kUuid + ".pts.sts", true, false, false},
      {"alert_legacy-1.pts.sts.tmp-1a2b3c4d", true, false, false},
      {"delivery.sys", true, false, false},
      {"alert_x.pts.bak", false, false, false},
      {"alert_07032024.log", false, true, false},
      {std::string(kUuid) + "073.log", false, true, false},
      {std::string(kUuid) + "1112.log", false, true, false},
      {"legacy-1073.log", false, true, false},
      {"other-1073.log", false, false, false},  // no such notification
      {"syslog.log", false, false, false},
      {"notes.txt", false, false, false},
      {"pop_20240703101500123.txt", false, false, true},
      {"pop_20240703101500123.txt_s.txt", false, false, true},
      {std::string(kUuid) + ".txt", false, false, true},
      {"12-34-56.txt", false, false, true},
      {"upgrade.exe", false, false, true},
      {"pop_me.txt", false, false, false},
      {"report.txt", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOwnDataFile(c.name), c.data) << c.name;
    EXPECT_EQ(IsOwnLogFile(c.name, ids), c.log) << c.name;
    EXPECT_EQ(IsOwnTempFile(c.name), c.temp) << c.name;
  }
}

// Each test gets its own installation, and whole program runs do the uninstalling.
class UninstallTest : public ::testing::Test {
 protected:
  // Stops an instance a failed test may have left running. The result is ignored because usually
  // none runs.
  void TearDown() override {
    std::string ignored;
    app_.Run({"--quit"}, &ignored);
  }
  // Imports a notification and runs it once, so that the data and log
  // folders hold what the program writes there.
  std::string MakeNotification() {
    // Uses "none" source and sender keys so the run needs no plug-ins yet still writes the
    // notification's files and its run log.
    AlertRecord r;
    r.name = "Kept busy";
    r.information_source = {kNoneSourceKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.fail_notice_config = {kNoneSenderKey, "none"};
    test::WriteWhole(work_.File("n.vlm"), AlertText(r, true));
    std::string out;
    EXPECT_EQ(app_.Run({work_.File("n.vlm"), "SILENT_MODE_START"}, &out), 0) << out;
    const std::string id = test::IdOf(app_, "Kept busy");
    // The run is what makes the run log exist, and the later RunLogPath checks rely on it.
    EXPECT_EQ(app_.Run({"--run", id}, &out), 0) << out;
    return id;
  }
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    test::WriteWhole(path, "x");
  }
  // Uses symlink_status so that a dangling link still counts as present.
  static bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

  test::Installation app_;
  test::TempDir work_;
};

TEST_F(UninstallTest, RemovesExactlyWhatItShould) {
  const std::string id = MakeNotification();
  Touch(app_.File("temp/pop_1234.txt"));
  Touch(app_.File("temp/page/index.html"));
  Touch(app_.File("look/style.css"));
  Touch(app_.File("test.wav"));
  Touch(app_.File("keep.txt"));
  Touch(app_.File("other/notes.txt"));
  Touch(app_.File("config/autostart/other.desktop"));
  // These asserts prove the files existed beforehand, so their absence afterwards can only come
  // from the uninstall.
  ASSERT_TRUE(Exists(app_.File("config/autostart/velmorant.desktop")));
  ASSERT_TRUE(Exists(AlertFilePath(app_.data(), id)));
  ASSERT_TRUE(Exists(RunLogPath(app_.log(), id, Now())));
  // Another program's settings in the same file stay.
  {
    Registry registry(app_.File("registry.ini"));
    std::string error;
    ASSERT_TRUE(registry.SetValue("HKEY_CURRENT_USER\\Software\\Other", "keep", "1", &error));
    // A subkey under the program's key. KeyExists being false at the end shows the whole key went,
    // subkeys included.
    ASSERT_TRUE(registry.SetValue(std::string(kVelmorantKey) + "\\sms", "x", "1", &error));
  }

  // With an instance running, the uninstall must stop it first. Wait returning 0 shows it ended
  // normally.
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  std::string out;
  // Standard input is /dev/null, so --yes stands in for the confirmation.
  ASSERT_EQ(app_.Run({"/uninstall_alerter", "{CODE-1}", "--yes"}, &out), 0) << out;
  EXPECT_EQ(instance.Wait(), 0);
  // Ordering check: if the stop message were missing, find would return npos and this could pass
  // wrongly, hence the separate presence check below.
  EXPECT_LT(out.find("Stopped the running instance."), out.find("Removed"));
  EXPECT_NE(out.find("Stopped the running instance."), std::string::npos) << out;
  EXPECT_NE(out.find("Skipped the installer step (msiexec /x {CODE-1})"), std::string::npos) << out;
  EXPECT_NE(out.find("Velmorant Alerter was uninstalled.\n"), std::string::npos) << out;

  for (const char* gone :
       {"db", "log", "temp", "look", "test.wav", "config/autostart/velmorant.desktop"}) {
    EXPECT_FALSE(Exists(app_.File(gone))) << gone;
  }
  // registry.ini stays because it still holds another program's key.
  for (const char* kept :
       {"keep.txt", "other/notes.txt", "config/autostart/other.desktop", "registry.ini"}) {
    EXPECT_TRUE(Exists(app_.File(kept))) << kept;
  }
  Registry registry(app_.File("registry.ini"));
  EXPECT_FALSE(registry.KeyExists(kVelmorantKey));
  std::string value;
  EXPECT_TRUE(registry.GetValue("HKEY_CURRENT_USER\\Software\\Other", "keep", &value));
}

// Folders named by the settings lose only the program's files; the home
// folder is never removed, whatever the settings say.
TEST_F(UninstallTest, FoldersThatAreNotOursKeepWhatIsNotOurs) {
  const std::string home = work_.File("home");
  const std::string logs = work_.File("mylogs");
  const std::string temp = work_.File("scratch");
  fs::create_directories(home);
  // Setting HOME to the folder that aBase names triggers the home-folder guard: the program's
  // files inside go, the folder itself stays.
  app_.SetEnv("HOME", home);
  test::WriteWhole(app_.File("registry.ini"),
                   "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]\n"
                   "aBase=" +
                       home + "\nlBase=" + logs + "\ntbase=" + temp + "\n");
  const std::string id = MakeNotification();
  ASSERT_TRUE(Exists(AlertFilePath(home, id)));
  Touch(home + "/diary.txt");
  // Starts with "alert_" but does not have the stored-notification form, so the uninstall must
  // leave it.
  Touch(home + "/alert_notes.txt");
  Touch(logs + "/mine.log");
  Touch(temp + "/pop_1.txt");

  std::string out;
  ASSERT_EQ(app_.Run({"/uninstall_alerter", "--yes"}, &out), 0) << out;
  EXPECT_FALSE(Exists(AlertFilePath(home, id)));
  EXPECT_FALSE(Exists(StatusFilePath(AlertFilePath(home, id))));
  EXPECT_TRUE(Exists(home + "/diary.txt"));
  EXPECT_TRUE(Exists(home + "/alert_notes.txt"));
  EXPECT_NE(out.find("Kept " + home + ": it is not a folder of Velmorant's own"), std::string::npos)
      << out;
  EXPECT_FALSE(Exists(RunLogPath(logs, id, Now())));
  EXPECT_TRUE(Exists(logs + "/mine.log"));
  EXPECT_NE(out.find("Kept " + logs + ": it holds files that Velmorant did not make"),
            std::string::npos)
      << out;
  // The folder held only temp-named files, so the folder itself goes too.
  EXPECT_FALSE(Exists(temp)) << "held only the program's files";
}

// Without --yes and with /dev/null as input, no confirmation is possible. The command ends with
// code 2 and removes nothing.
TEST_F(UninstallTest, AsksAndRefusesWithoutATerminal) {
  std::string out;
  // Run first; the checks at the end expect the data folder, the autostart entry and the key to be
  // there after both refusals.
  ASSERT_EQ(app_.Run({"--list"}, &out), 0);
  EXPECT_EQ(app_.Run({"/uninstall_alerter", "{CODE-1}"}, &out), 2);
  EXPECT_EQ(out,
            "velmorant: uninstalling needs a confirmation: run it on a terminal or add --yes "
            "(see --help)\n");
  // A second extra positional argument is a usage error that ends with code 2, even with no
  // confirmation given.
  EXPECT_EQ(app_.Run({"/uninstall_alerter", "a", "b"}, &out), 2);
  EXPECT_EQ(out, "velmorant: unexpected argument b (see --help)\n");
  EXPECT_TRUE(Exists(app_.data()));
  EXPECT_TRUE(Exists(app_.File("config/autostart/velmorant.desktop")));
  EXPECT_TRUE(Registry(app_.File("registry.ini")).KeyExists(kVelmorantKey));
}

}  // namespace
}  // namespace vlm
