/*
 * Tests CleanupDeletedAlert and CleanupEditedAlert against a registry of six test-type plug-ins
 * whose path is the program's own, so Resolve supplies their entries and each Cleanup call lands
 * in RecordCleanup. RecordCleanup adds the configuration it was given to g_cleaned, so a test
 * reads which configurations were cleaned and how many times each. SetUp clears g_cleaned and
 * builds one alert that fills every slot plus a mix of plug-in, text and unregistered conditions;
 * each test then runs one cleanup call and compares the multiset.
 */
#include "builtin/plugin_cleanup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "test_support.h"

namespace vlm {
namespace {

constexpr char kOwnPath[] = "/opt/velmorant/velmorant";

// g_cleaned is global because RecordCleanup is handed out as a plain function pointer; the mutex
// serializes inserts should cleanups run on more than one thread.
std::mutex g_mutex;
std::multiset<std::string> g_cleaned;

int RecordCleanup(const char* configuration) {
  std::lock_guard lock(g_mutex);
  g_cleaned.insert(configuration);
  return 1;  // results are ignored
}
// Handed out as the DeleteStr entry; it frees nothing and returns 0.
int NoDelete(char*) { return 0; }

// Only the two entry names here resolve; any other name yields null.
void* Resolve(const std::string& name) {
  if (name == "DeleteStr") return reinterpret_cast<void*>(&NoDelete);
  if (name == "Cleanup") return reinterpret_cast<void*>(&RecordCleanup);
  return nullptr;
}

class PluginCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cleaned.clear();
    // Each key is registered with kOwnPath as its path, which matches the OwnModule given to the
    // registry, so its entries come from Resolve rather than from a library on disk.
    for (const char* key : {"src", "fmt", "snd", "fail", "t1", "t2"}) {
      std::string k, error;
      ASSERT_TRUE(registry.Register(std::string("<Type>test</Type><UniqueId>") + key +
                                        "</UniqueId><Path>" + kOwnPath + "</Path>",
                                    false, &k, &error));
    }
    alert.information_source = {"src", "src-config"};
    alert.format = {"fmt", "fmt-config"};
    alert.send = {"snd", "snd-config"};
    alert.fail_notice_config = {"fail", "fail-config"};
    // Only plug-in conditions of registered keys count: the type 1 condition on t2 holds text and
    // is not cleaned, and "unknown" has no registration. That is why t2-config is expected once
    // and unknown-config never.
    alert.tests = {Condition{kConditionPlugin, "t1", "t1-config", "", false},
                   Condition{1, "t2", "text test, not a plug-in", "", false},
                   Condition{kConditionPlugin, "t2", "t2-config", "", true},
                   Condition{kConditionPlugin, "unknown", "unknown-config", "", false}};
  }

  test::TempDir dir;
  PluginRegistry registry{dir.path(), OwnModule{kOwnPath, "", &Resolve}};
  AlertRecord alert;
};

TEST_F(PluginCleanupTest, DeletionCleansEverySlotAndEveryPluginTest) {
  CleanupDeletedAlert(registry, alert);
  EXPECT_EQ(g_cleaned, (std::multiset<std::string>{"src-config", "fmt-config", "snd-config",
                                                   "fail-config", "t1-config", "t2-config"}));
}

// An identical copy cleans nothing; after the edits, only the old configurations of changed or
// removed slots and tests are cleaned.
TEST_F(PluginCleanupTest, SavingCleansOnlyWhatChangedOrWentAway) {
  AlertRecord edited = alert;
  CleanupEditedAlert(registry, alert, edited);
  EXPECT_TRUE(g_cleaned.empty());

  edited.format.configuration = "fmt-new";   // configuration changed
  // The plug-in changes while the configuration stays the same, so the old snd-config is still
  // cleaned.
  edited.send.key = "fail";                  // plug-in changed, same configuration
  edited.tests.erase(edited.tests.begin());  // t1 removed
  // After the erase, tests[1] is the t2 plug-in condition; changing only negate leaves t2-config
  // uncleaned.
  edited.tests[1].negate = false;            // t2 kept with the same key and configuration
  CleanupEditedAlert(registry, alert, edited);
  EXPECT_EQ(g_cleaned, (std::multiset<std::string>{"fmt-config", "snd-config", "t1-config"}));
}

}  // namespace
}  // namespace vlm
