#include "engine/alert_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/alert_file.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

// A fixed notification id in GUID form. MadeFilesFolder(temp_, kId) names the folder that the
// import for it may write into.
constexpr char kId[] = "0a1b2c3d-0000-4000-8000-00000000000a";

// The default layout: the temporary folder and the data folder inside the
// program's own folder, beside the program and its plug-in list.
class AlertImportTest : public ::testing::Test {
 protected:
  // Builds the layout an import must not touch: the program, its plug-in list, an asset in look/
  // and a notification file in db/. The settings file sits in a second TempDir, so an absolute
  // path outside the program folder can be tested too.
  void SetUp() override {
    temp_ = base_.File("temp");
    folders_ = {base_.path(), temp_};
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(base_.File("db"));
    std::filesystem::create_directories(base_.File("look"));
    // quib is made runnable with mode 0755. A later check can then show that a made file of the
    // same name does not get those run bits.
    test::WriteWhole(base_.File("quib"), "the mail reader");
    ::chmod(base_.File("quib").c_str(), 0755);
    test::WriteWhole(base_.File("plugin.xml"), "<plugins/>");
    test::WriteWhole(base_.File("look/main.js"), "the window");
    test::WriteWhole(base_.File("db/alert_x.pts"), "a notification");
    test::WriteWhole(settings_.File("registry.ini"), "[settings]");
  }
  // Builds one script_include element. script_replace is only emitted when given, so elements
  // without it write a file but leave the rest of the text unchanged.
  std::string Script(const std::string& file, const std::string& code,
                     const std::string& replace = "") {
    std::string s = "<script_include lang=\"x\"><script_file>" + file +
                    "</script_file><script_code>" + code + "</script_code>";
    if (!replace.empty()) s += "<script_replace>" + replace + "</script_replace>";
    return s + "</script_include>";
  }
  // The path where the import for kId should put a made file. Nested names keep their subfolders,
  // as in "look/page.html".
  std::string Own(const std::string& name) const {
    return MadeFilesFolder(temp_, kId) + "/" + name;
  }
  // The program's files, byte for byte, with their modes.
  std::string ProgramFiles() const {
    std::string all;
    for (const char* name : {"quib", "plugin.xml", "look/main.js", "db/alert_x.pts"}) {
      struct stat st {};
      ::stat(base_.File(name).c_str(), &st);
      // Only the permission bits (st_mode & 0777) go into the snapshot. Any change to a file's
      // content or its run bit makes the before and after strings differ.
      all += std::string(name) + "=" + test::ReadWhole(base_.File(name)) + " " +
             std::to_string(st.st_mode & 0777) + "\n";
    }
    return all + test::ReadWhole(settings_.File("registry.ini"));
  }
  // The names are sorted, so the comparisons do not depend on the order of directory iteration.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The clock is fixed at 4 March 2026, 10:00. That is why $(velmorant_date) expands to 03/04/2026
  // (month, day, year).
  test::FixedClock clock_{At(2026, 3, 4, 10, 0, 0)};
  test::TempDir base_;
  test::TempDir settings_;
  std::string temp_;
  ImportFolders folders_;
};

TEST_F(AlertImportTest, VariablesExpand) {
  const std::string out = ExpandImportText(
      "$(velmorant_temp)|$(velmorant_base)|$(velmorant_date)|$(velmorant_guid)|$(velmorant_guid)",
      folders_, kId, RealDisk());
  // temp_, base_.path() and the date come first, each followed by the '|' of the input text.
  const std::string prefix = temp_ + "|" + base_.path() + "|03/04/2026|";
  ASSERT_EQ(out.substr(0, prefix.size()), prefix);
  const std::string guids = out.substr(prefix.size());
  // 73 is two 36-character GUIDs plus the '|' between them.
  ASSERT_EQ(guids.size(), 73u);
  // substr(37) skips the first GUID and its separator, so equal halves mean the same id was used
  // twice.
  EXPECT_EQ(guids.substr(0, 36), guids.substr(37));  // one id for every occurrence
}

TEST_F(AlertImportTest, ScriptsWriteIntoTheNotificationsOwnFolder) {
  // SCRIPT and PAGE in the configuration are script_replace markers, and each is replaced by the
  // path its script was written to. The second page path uses backslashes after $(velmorant_base)
  // and still lands as look/page.html in the notification's folder.
  const std::string text =
      "<alert_config><name>n</name><information_source><plugin_key>K"
      "</plugin_key><configuration>run SCRIPT and PAGE</configuration>"
      "</information_source>" +
      Script("$(velmorant_temp)/fetch.sh", "echo hi", "SCRIPT") +
      Script("$(velmorant_base)\\look\\page.html", "<p>", "PAGE") + Script("notes.txt", "first") +
      Script("notes.txt", "second") + "</alert_config>";
  const std::string out = ExpandImportText(text, folders_, kId, RealDisk());
  EXPECT_EQ(test::ReadWhole(Own("fetch.sh")), "echo hi");
  EXPECT_EQ(test::ReadWhole(Own("look/page.html")), "<p>");
  EXPECT_EQ(test::ReadWhole(Own("notes.txt")), "second");  // its own file it may replace
  EXPECT_EQ(out.find("script_include"), std::string::npos);
  // notes.txt is written twice but listed once, and the list keeps the order in which the files
  // were first made.
  EXPECT_EQ(MadeFiles(RealDisk(), temp_, kId),
            (std::vector<std::string>{Own("fetch.sh"), Own("look/page.html"), Own("notes.txt")}));

  AlertRecord r;
  std::string error;
  ASSERT_TRUE(ParseAlertText(out, true, "", &r, &error)) << error;
  // The markers became full paths into the notification's own folder, not the folders that the
  // variables name.
  EXPECT_EQ(r.information_source.configuration,
            "run " + Own("fetch.sh") + " and " + Own("look/page.html"));
  // script_delete lists each made path followed by '|', which is why a '|' inside a script name is
  // refused below.
  EXPECT_EQ(r.script_delete,
            Own("fetch.sh") + "|" + Own("look/page.html") + "|" + Own("notes.txt") + "|");

  // Deleting removes them all, with the record and the folder.
  RemoveMadeFiles(RealDisk(), temp_, kId, r.script_delete);
  EXPECT_FALSE(std::filesystem::exists(MadeFilesFolder(temp_, kId)));
}

// An imported text must never reach the program, its assets, plugin.xml, the
// settings or the data folder, nor replace a file it did not make.
TEST_F(AlertImportTest, ScriptsNeverReachTheProgramOrReplaceOthersFiles) {
  // Sets up the traps before the import runs. There is a file the import did not make, a link from
  // the own folder to the program folder, a link to the program, and a link temp/up that leads
  // from the temporary folder back to the program folder.
  const std::string own = MadeFilesFolder(temp_, kId);
  std::filesystem::create_directories(own);
  test::WriteWhole(own + "/kept.txt", "not made by the import");
  ASSERT_EQ(::symlink(base_.path().c_str(), (own + "/out").c_str()), 0);
  ASSERT_EQ(::symlink(base_.File("quib").c_str(), (own + "/quiblink").c_str()), 0);
  ASSERT_EQ(::symlink(base_.path().c_str(), base_.File("temp/up").c_str()), 0);
  // Each of these carries script_replace "X". Whether refused or written, no script_include may
  // survive in the output.
  const std::string refused[] = {
      settings_.File("registry.ini"),  // absolute, elsewhere
      "$(velmorant_temp)/../quib",     // climbs out
      "$(velmorant_base)/db/../plugin.xml",
      "../../db/alert_y.pts",
      "/etc/velmorant-evil",
      "$(velmorant_temp)/out/quib",  // through a link in its own folder
      "$(velmorant_temp)/quiblink",  // a link to a program file
      "$(velmorant_temp)/kept.txt",  // there before, not made by it
      "$(velmorant_temp)/.made",     // its record
      "$(velmorant_temp)/a|b",       // would break script_delete's list
      "",
  };
  std::string text = "<alert_config>";
  for (const std::string& file : refused) text += Script(file, "pwned", "X");
  // These name the program's files but only make files of the same name in
  // the notification's own folder.
  for (const char* file :
       {"$(velmorant_base)/quib", "$(velmorant_base)/plugin.xml", "$(velmorant_base)/look/main.js",
        "$(velmorant_base)/db/alert_x.pts", "$(velmorant_temp)/up/quib"}) {
    text += Script(file, "pwned");
  }
  text += "</alert_config>";
  const std::string before = ProgramFiles();
  const std::string out = ExpandImportText(text, folders_, kId, RealDisk());

  // The snapshot holds every program file's bytes and mode plus the settings file, so any write or
  // chmod through a refused path shows here.
  EXPECT_EQ(ProgramFiles(), before);
  EXPECT_EQ(Names(base_.path()),
            (std::vector<std::string>{"db", "look", "plugin.xml", "quib", "temp"}));
  EXPECT_EQ(Names(base_.File("db")), std::vector<std::string>{"alert_x.pts"});
  EXPECT_FALSE(std::filesystem::exists("/etc/velmorant-evil"));
  EXPECT_EQ(test::ReadWhole(own + "/kept.txt"), "not made by the import");
  // Only the five names of program files became made files, each under the own folder.
  // $(velmorant_temp)/up/quib gives up/quib there, not a write through the temp/up link.
  EXPECT_EQ(MadeFiles(RealDisk(), temp_, kId),
            (std::vector<std::string>{Own("quib"), Own("plugin.xml"), Own("look/main.js"),
                                      Own("db/alert_x.pts"), Own("up/quib")}));
  EXPECT_EQ(out.find("script_include"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(Own("quib").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a made file never gets the run bit of the one it names";
}

// script_delete comes from an imported text: deleting the notification
// removes only what that notification made.
TEST_F(AlertImportTest, DeleteRemovesOnlyWhatTheNotificationMade) {
  const std::string other = "0a1b2c3d-0000-4000-8000-00000000000b";
  std::string path, error;
  ASSERT_TRUE(WriteMadeFile(RealDisk(), temp_, kId, "helper.sh", "echo", &path, &error)) << error;
  ASSERT_TRUE(WriteMadeFile(RealDisk(), temp_, other, "theirs.sh", "echo", &path, &error));
  const std::string stranger = MadeFilesFolder(temp_, kId) + "/stranger.txt";
  test::WriteWhole(stranger, "put here by someone else");
  // Mixes one real made file with program files, the settings file, a stranger file inside the own
  // folder, and another notification's file named both through ../ and directly.
  const std::string list = Own("helper.sh") + "|" + base_.File("quib") + "|" +
                           base_.File("look/main.js") + "|" + base_.File("db/alert_x.pts") + "|" +
                           settings_.File("registry.ini") + "|" + stranger + "|" +
                           MadeFilesFolder(temp_, kId) + "/../" + other + "/theirs.sh|" +
                           MadeFilesFolder(temp_, other) + "/theirs.sh|";
  const std::string before = ProgramFiles();
  RemoveMadeFiles(RealDisk(), temp_, kId, list);
  EXPECT_FALSE(std::filesystem::exists(Own("helper.sh")));
  EXPECT_EQ(ProgramFiles(), before);
  // The stranger file is in the right folder but was never recorded as made, so it stays.
  EXPECT_TRUE(std::filesystem::exists(stranger));
  EXPECT_TRUE(std::filesystem::exists(MadeFilesFolder(temp_, other) + "/theirs.sh"));

  // A forged record cannot widen what is removed.
  test::WriteWhole(MadeFilesRecord(temp_, kId),
                   base_.File("quib") + "\n" + stranger + "/../../../quib\n");
  // The record is overwritten with program paths, and the list names them as well. Neither a plain
  // path nor one climbing out through ../ removes anything.
  RemoveMadeFiles(RealDisk(), temp_, kId, base_.File("quib") + "|" + stranger + "/../../../quib|");
  EXPECT_EQ(ProgramFiles(), before);

  // Ids that are not plain names have no folder.
  for (const char* id : {"", ".", "..", "../db", "a/b"}) {
    EXPECT_EQ(MadeFilesFolder(temp_, id), "") << id;
    EXPECT_FALSE(WriteMadeFile(RealDisk(), temp_, id, "x", "x", &path, &error)) << id;
  }
}

TEST_F(AlertImportTest, IncompleteScriptElementsAreDroppedAndTextIsCut) {
  // The element has no script_file, so it is dropped and leaves only "<a>" before the 60000 x's.
  // The result is then cut to 49,999 characters, "<a>" plus 49,996 x's.
  const std::string out = ExpandImportText(
      "<a><script_include><script_code>c</script_code></script_include>" + std::string(60000, 'x'),
      folders_, kId, RealDisk());
  EXPECT_EQ(out.size(), 49'999u);
  EXPECT_EQ(out.substr(0, 4), "<a>x");
}

}  // namespace
}  // namespace vlm
