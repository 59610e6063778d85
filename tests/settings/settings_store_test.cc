/*
 * Tests the settings store against an INI registry and a base folder, both inside a temporary
 * directory. Load fills in defaults, bounds the numbers, creates the working folders and records
 * the program path and version, and it writes the autostart entry. The Save*Page methods write
 * values that a fresh store then reads back. Tests set registry values with Set before each
 * LoadSettings, and every LoadSettings builds a new store, so each load sees the registry as it is
 * at that moment.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vlm {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The three paths Load takes, in the member order of SettingsPaths: the base folder, the program
  // path and the autostart desktop entry. Tests pass a different program to act as if the program
  // had moved.
  SettingsPaths Paths(const std::string& program = "/opt/velmorant/velmorant") {
    return {dir_.File("base"), program, dir_.File("autostart/velmorant.desktop")};
  }
  void Set(const char* subkey, const char* name, const std::string& value) {
    std::string error;
    // ASSERT inside a void helper ends only this helper on failure; the calling test goes on
    // without the value written.
    ASSERT_TRUE(registry_.SetValue(SettingsKey(subkey), name, value, &error)) << error;
  }
  Settings LoadSettings() {
    // A new store each call, so nothing from an earlier load carries over. EXPECT rather than
    // ASSERT lets the helper still return whatever settings the store holds when Load fails.
    SettingsStore store(registry_, RealDisk());
    std::string error;
    EXPECT_TRUE(store.Load(Paths(), &error)) << error;
    return store.settings();
  }
  // Only the base folder is made here; the data, log and temp folders are left for Load to create,
  // which DefaultsAndFolders checks.
  void SetUp() override { ASSERT_TRUE(RealDisk().MakeDirs(dir_.File("base"), nullptr)); }
  // Declared before registry_ so that it is constructed first, because registry_'s initializer
  // calls dir_.File.
  test::TempDir dir_;
  Registry registry_{dir_.File("registry.ini")};
};

// With an empty registry, Load yields the defaults and puts the data folder at base/db. An aBase
// value under the settings subkey then moves the data folder outside the base folder.
TEST_F(SettingsStoreTest, DefaultsAndFolders) {
  const Settings s = LoadSettings();
  EXPECT_EQ(s.thread_amount, 5);
  EXPECT_EQ(s.log_clean, 7);
  EXPECT_EQ(s.log_data, 0);
  EXPECT_TRUE(s.notify_update);
  EXPECT_TRUE(s.notify_plugin);
  EXPECT_FALSE(s.http_insecure);
  EXPECT_EQ(s.background, dir_.File("base/background.jpg"));
  EXPECT_EQ(s.folders.data, dir_.File("base/db"));
  // Load must create each folder on disk, not just name it.
  for (const std::string& folder : {s.folders.data, s.folders.log, s.folders.temp}) {
    EXPECT_TRUE(RealDisk().IsDirectory(folder)) << folder;
  }
  Set("settings", "aBase", dir_.File("elsewhere/data"));
  EXPECT_EQ(LoadSettings().folders.data, dir_.File("elsewhere/data"));
  EXPECT_TRUE(RealDisk().IsDirectory(dir_.File("elsewhere/data")));
}

// Cases run in order against one registry, so each Set overwrites the previous value of its name,
// and the other names keep their last value. threadAmount falls back to 5 when it is out of range
// or empty; 1000 is accepted. logClean is clamped instead: 0 becomes 1, while 2000 and -1 both
// become 1000.
TEST_F(SettingsStoreTest, BoundsOfNumbers) {
  struct Case {
    const char* subkey;
    const char* name;
    const char* value;
    // A pointer to member, so one table can check different int fields of Settings.
    int Settings::*field;
    int expected;
  } cases[] = {
      {"settings", "threadAmount", "0", &Settings::thread_amount, 5},
      {"settings", "threadAmount", "5000", &Settings::thread_amount, 5},
      {"settings", "threadAmount", "-3", &Settings::thread_amount, 5},
      {"settings", "threadAmount", "1000", &Settings::thread_amount, 1000},
      {"settings", "threadAmount", "", &Settings::thread_amount, 5},
      {"options", "logClean", "0", &Settings::log_clean, 1},
      {"options", "logClean", "2000", &Settings::log_clean, 1000},
      {"options", "logClean", "-1", &Settings::log_clean, 1000},
      {"options", "logClean", "3", &Settings::log_clean, 3},
      {"options", "logData", "200", &Settings::log_data, 200},
  };
  for (const auto& c : cases) {
    Set(c.subkey, c.name, c.value);
    EXPECT_EQ(LoadSettings().*c.field, c.expected) << c.name << "=" << c.value;
  }
  // notifyPlugin reads 2 as on and both 0 and -1 as off.
  const std::pair<const char*, bool> flags[] = {{"-1", false}, {"0", false}, {"2", true}};
  for (const auto& [value, on] : flags) {
    Set("options", "notifyPlugin", value);
    EXPECT_EQ(LoadSettings().notify_plugin, on) << value;
  }
}

// Load records the program path as bBase and the version as ver. It writes the autostart entry
// with the quoted program path and an argument.
TEST_F(SettingsStoreTest, BookkeepingRewritesPathVersionAndAutostartAfterAMove) {
  SettingsStore first(registry_, RealDisk());
  std::string error;
  ASSERT_TRUE(first.Load(Paths("/opt/a/velmorant"), &error)) << error;
  std::string value;
  ASSERT_TRUE(registry_.GetValue(SettingsKey("settings"), "bBase", &value));
  EXPECT_EQ(value, "/opt/a/velmorant");
  ASSERT_TRUE(registry_.GetValue(SettingsKey("settings"), "ver", &value));
  EXPECT_EQ(value, "2.1");
  const std::string entry = dir_.File("autostart/velmorant.desktop");
  EXPECT_NE(test::ReadWhole(entry).find("Exec=\"/opt/a/velmorant\" lomxo08057207\n"),
            std::string::npos);

  // Unchanged: the entry a user removed stays removed.
  ASSERT_TRUE(RealDisk().RemoveFile(entry));
  // Same program path as recorded, so Load sees no move and does not bring back the entry the user
  // deleted.
  SettingsStore same(registry_, RealDisk());
  ASSERT_TRUE(same.Load(Paths("/opt/a/velmorant"), &error));
  EXPECT_FALSE(RealDisk().FileExists(entry));

  // Moved: written anew.
  SettingsStore moved(registry_, RealDisk());
  // A program path that differs from bBase makes Load store the new path and write the entry
  // again.
  ASSERT_TRUE(moved.Load(Paths("/opt/b/velmorant"), &error));
  ASSERT_TRUE(registry_.GetValue(SettingsKey("settings"), "bBase", &value));
  EXPECT_EQ(value, "/opt/b/velmorant");
  EXPECT_NE(test::ReadWhole(entry).find("\"/opt/b/velmorant\""), std::string::npos);
}

TEST_F(SettingsStoreTest, PagesWriteTheirValuesAndTheSenderIsShared) {
  SettingsStore store(registry_, RealDisk());
  std::string error;
  ASSERT_TRUE(store.Load(Paths(), &error));
  EXPECT_EQ(store.mail_sender().name, "Velmorant");
  // The sender changes in this same store at once, with no reload needed.
  ASSERT_TRUE(store.SaveEmailPage({"me@example.org", "Me"}, &error)) << error;
  EXPECT_EQ(store.mail_sender().address, "me@example.org");
  ASSERT_TRUE(store.SaveLogsPage(3, 100, &error));
  ASSERT_TRUE(store.SaveNotificationsPage(false, true, &error));
  // The arguments end up as help_speak and background; the last argument turns automatic start
  // off, which removes the entry checked below.
  ASSERT_TRUE(store.SavePreferencesPage(1, "/pics/bg.jpg", false, &error)) << error;
  EXPECT_FALSE(RealDisk().FileExists(dir_.File("autostart/velmorant.desktop")));

  // A fresh store proves the pages wrote to the registry, not just to memory.
  SettingsStore again(registry_, RealDisk());
  ASSERT_TRUE(again.Load(Paths(), &error));
  EXPECT_EQ(again.mail_sender().name, "Me");
  EXPECT_EQ(again.settings().log_clean, 3);
  EXPECT_EQ(again.settings().log_data, 100);
  EXPECT_FALSE(again.settings().notify_update);
  EXPECT_EQ(again.settings().background, "/pics/bg.jpg");
  EXPECT_EQ(again.settings().help_speak, 1);
}

TEST_F(SettingsStoreTest, AutostartBoxFollowsTheEntryOfThisProgram) {
  // The base folder (VELMORANT_HOME) lies apart from the program; the entry
  // names the program, so automatic start shows as on.
  SettingsStore store(registry_, RealDisk());
  std::string error;
  ASSERT_TRUE(store.Load(Paths(), &error)) << error;
  const std::string entry = dir_.File("autostart/velmorant.desktop");
  // After Load with the default paths, the entry names this program.
  EXPECT_TRUE(store.AutostartNamesProgram());

  // An entry the user pointed at another program stays while the box is
  // left alone (unticked, as the page shows it then).
  test::WriteWhole(entry, AutostartEntryText("/usr/local/bin/other"));
  // The check reads the file each time, so an edit made outside the store shows at once.
  EXPECT_FALSE(store.AutostartNamesProgram());
  // With the box left off, a foreign entry is kept untouched. Passing true overwrites it with an
  // entry for this program.
  ASSERT_TRUE(store.SavePreferencesPage(0, "/pics/bg.jpg", false, &error)) << error;
  EXPECT_EQ(test::ReadWhole(entry), AutostartEntryText("/usr/local/bin/other"));
  ASSERT_TRUE(store.SavePreferencesPage(0, "/pics/bg.jpg", true, &error)) << error;
  EXPECT_TRUE(store.AutostartNamesProgram());

  // What the pages show is the file as it is now, with Load's bounds.
  ASSERT_TRUE(store.SaveLogsPage(0, 64, &error));
  ASSERT_TRUE(store.SaveThreadAmount(12, &error));
  // Stored() reads the registry again with Load's bounds: the log_clean of 0 just saved reads as
  // 1.
  EXPECT_EQ(store.Stored().log_clean, 1);
  EXPECT_EQ(store.Stored().thread_amount, 12);
  EXPECT_EQ(store.settings().thread_amount, 5) << "the running record stays as loaded";
  // Six fields for the mail server; StoredMailServer reads them back from the registry, password
  // included.
  ASSERT_TRUE(store.SaveMailServer({"smtp.example.org:587", "tls", "me", "pw", "", ""}, &error));
  EXPECT_EQ(store.StoredMailServer().security, "tls");
  EXPECT_EQ(store.StoredMailServer().password, "pw");
}

}  // namespace
}  // namespace vlm
