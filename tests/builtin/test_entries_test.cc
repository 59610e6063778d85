// The built-in test plug-ins as the engine reaches them: through the
// registry and the program's own module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "content/conditions.h"
#include "delivery/run_open_post.h"
#include "platform/crc16.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

constexpr char kProgram[] = "/usr/lib/velmorant/velmorant";
constexpr char kTestOrKey[] = "902CC6FD-1F30-4602-B0C2-677FCB96314A";
constexpr char kTestRegExpKey[] = "A0691A43-5DED-4f68-A70E-039D6F0CE7B2";

class TestEntriesTest : public ::testing::Test {
 protected:
  TestEntriesTest() {
    auto context = std::make_shared<BuiltinContext>();
    // The OR test keeps its history file in this folder. The context is installed before Load and
    // cleared in the destructor.
    context->data_folder = data.path();
    SetBuiltinContext(context);
    registry.Load();
  }
  ~TestEntriesTest() override { SetBuiltinContext(nullptr); }

  std::string Describe(const char* key, const std::string& configuration) {
    const auto record = registry.Find(key);
    std::string general, specific, error;
    EXPECT_TRUE(record->Description(&general, &error)) << error;
    EXPECT_TRUE(record->SpecificDescription(configuration, &specific, &error)) << error;
    return general + " | " + specific;
  }

  // The fixed clock supplies the timestamp that the OR test's output is expected to show.
  test::FixedClock clock{test::At(2024, 7, 3, 10, 0, 0)};
  test::TempDir dir;
  test::TempDir data;
  PluginRegistry registry{dir.path(), BuiltinModule(kProgram)};
};

// Builds one condition from a type, a tag and a value.
Condition Make(std::int32_t type, std::string tag, std::string value) {
  Condition c;
  c.type = type;
  c.tag = std::move(tag);
  c.value = std::move(value);
  return c;
}

TEST_F(TestEntriesTest, OrTestNumbersItsConditionsAndKeepsHistoryInTheDataFolder) {
  // The keyword "red" fails, the plug-in condition is passed over, and the changed condition on
  // tag v succeeds on its first run, so the output names test #3. "or-history" names the history
  // file, stored with a .txt extension.
  const std::string configuration = WriteTestOrConfig(
      {{Make(kConditionKeyword, "", "red"),
        // The module has no registry to reach other plug-ins: passed over.
        Make(kConditionPlugin, kTestRegExpKey, "blue"), Make(kConditionChanged, "v", "")},
       "or-history"});
  PluginCallResult r = registry.Test(kTestOrKey, configuration, "<v>blue</v>\0"s);
  ASSERT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(r.output,
            "[07/03/2024 10:00:00] Notification  test : Test for existence of keyword \"red\" in "
            "the data failed.\r\nThe validation OR test #3 was succeeded.");
  const std::string history = data.File("or-history.txt");
  // The history stores the CRC-16/ARC of the tag's value under <v_CHG>. It is cast to int so it is
  // written as a decimal number.
  EXPECT_EQ(test::ReadWhole(history),
            "<v_CHG>" + std::to_string(static_cast<int>(Crc16Arc("blue"))) + "</v_CHG>");

  // The same value again, this time without the zero byte: the changed condition now fails, and
  // with no other condition passing, the OR test fails.
  r = registry.Test(kTestOrKey, configuration, "<v>blue</v>");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("No change was detected."), std::string::npos) << r.error;

  // Cleanup removes the history file.
  EXPECT_TRUE(registry.Find(kTestOrKey)->Cleanup(configuration));
  EXPECT_FALSE(RealDisk().FileExists(history));
  EXPECT_EQ(Describe(kTestOrKey, configuration), "Tests OR conditions | Tests OR conditions");
}

TEST_F(TestEntriesTest, RegExpTestMatchesWithoutCase) {
  // "Success" matches "success" in the data regardless of case, and the output quotes the text as
  // it appears in the data.
  PluginCallResult r = registry.Test(kTestRegExpKey, "Success", "Build success.");
  ASSERT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(r.output,
            "Following match found in the data for the specified regular expression: success\r\n");
  r = registry.Test(kTestRegExpKey, "failed", "Build success.");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unable to find any match for the regular expression, failed.\r\n");
  EXPECT_EQ(Describe(kTestRegExpKey, "a|b"),
            "Tests for the existence of a regular expression | Tests for the existence of "
            "regular expression: a|b");
}

TEST_F(TestEntriesTest, RunTestJudgesByTheExitCode) {
  const std::string script = dir.File("check.sh");
  // The script exits with 2 unless the file named by its first argument contains "pass".
  test::WriteWhole(script, "#!/bin/sh\ngrep -q pass \"$1\" || exit 2\n");
  ::chmod(script.c_str(), 0755);
  RunConfig config;
  config.application = script;
  config.save_into = dir.File("data.txt");
  // The parameter is the save_into path, so the script checks the data saved there.
  config.parameters = config.save_into;
  config.clean_up = true;
  const std::string configuration = WriteRunConfig(config);

  // Exit code 0 counts as success, and the data has been saved before the program starts.
  PluginCallResult r = registry.Test(kTestRunKey, configuration, "all pass");
  EXPECT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(test::ReadWhole(config.save_into), "all pass");
  r = registry.Test(kTestRunKey, configuration, "failed");
  EXPECT_FALSE(r.ok);
  // A non-zero exit is reported together with its code.
  EXPECT_EQ(r.error, "Application exitted with the return value: 2");

  EXPECT_TRUE(registry.Find(kTestRunKey)->Cleanup(configuration));
  EXPECT_FALSE(RealDisk().FileExists(config.save_into));
  EXPECT_EQ(Describe(kTestRunKey, configuration),
            "Runs an application/script to test input data | Runs " + script);
}

}  // namespace
}  // namespace vlm
