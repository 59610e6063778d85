#include "engine/alert_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/alert_file.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

class AlertImportTest : public ::testing::Test {
 protected:
  void SetUp() override { folders_ = {base_.path(), temp_.path()}; }
  std::string Script(const std::string& file, const std::string& code,
                     const std::string& replace = "") {
    std::string s = "<script_include lang=\"x\"><script_file>" + file + "</script_file><script_code>" +
                    code + "</script_code>";
    if (!replace.empty()) s += "<script_replace>" + replace + "</script_replace>";
    return s + "</script_include>";
  }
  test::FixedClock clock_{At(2026, 3, 4, 10, 0, 0)};
  test::TempDir base_;
  test::TempDir temp_;
  test::TempDir outside_;
  ImportFolders folders_;
};

TEST_F(AlertImportTest, VariablesExpand) {
  const std::string out = ExpandImportText(
      "$(velmorant_temp)|$(velmorant_base)|$(velmorant_date)|$(velmorant_guid)|$(velmorant_guid)",
      folders_, RealDisk());
  const std::string prefix = temp_.path() + "|" + base_.path() + "|03/04/2026|";
  ASSERT_EQ(out.substr(0, prefix.size()), prefix);
  const std::string guids = out.substr(prefix.size());
  ASSERT_EQ(guids.size(), 73u);
  EXPECT_EQ(guids.substr(0, 36), guids.substr(37));  // one id for every occurrence
}

TEST_F(AlertImportTest, ScriptsWriteInsideTheFoldersAndAreDeletedWithTheNotification) {
  const std::string text = "<alert_config><name>n</name><information_source><plugin_key>K"
                           "</plugin_key><configuration>run SCRIPT</configuration>"
                           "</information_source>" +
                           Script("$(velmorant_temp)/fetch.sh", "echo hi", "SCRIPT") +
                           Script("$(velmorant_base)/b.txt", "b") +
                           "</alert_config>";
  const std::string out = ExpandImportText(text, folders_, RealDisk());
  EXPECT_EQ(test::ReadWhole(temp_.File("fetch.sh")), "echo hi");
  EXPECT_EQ(test::ReadWhole(base_.File("b.txt")), "b");
  EXPECT_EQ(out.find("script_include"), std::string::npos);

  AlertRecord r;
  std::string error;
  ASSERT_TRUE(ParseAlertText(out, true, "", &r, &error)) << error;
  EXPECT_EQ(r.information_source.configuration, "run " + temp_.File("fetch.sh"));
  EXPECT_EQ(r.script_delete, temp_.File("fetch.sh") + "|" + base_.File("b.txt") + "|");
}

TEST_F(AlertImportTest, ScriptsOutsideTheFoldersAreDropped) {
  ASSERT_EQ(::symlink(outside_.path().c_str(), temp_.File("link").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.File("target").c_str(), temp_.File("filelink").c_str()), 0);
  const std::string targets[] = {
      outside_.File("evil"),                  // absolute path elsewhere
      temp_.path() + "/../" + "evil2",        // climbs out
      temp_.File("link/evil3"),               // through a linked folder
      temp_.File("filelink"),                 // a link to a file outside
      "relative.txt",                         // no anchor at all
      temp_.File("missing-folder/x"),
  };
  std::string text = "<alert_config>";
  for (const std::string& t : targets) text += Script(t, "pwned", "X");
  text += "<script_file>survives</script_file></alert_config>";
  const std::string out = ExpandImportText(text, folders_, RealDisk());
  std::vector<std::string> names;
  ASSERT_TRUE(RealDisk().ListFiles(outside_.path(), &names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(out.find("script_delete"), std::string::npos);
  EXPECT_EQ(out.find("script_include"), std::string::npos);
}

TEST_F(AlertImportTest, IncompleteScriptElementsAreDroppedAndTextIsCut) {
  const std::string out = ExpandImportText(
      "<a><script_include><script_code>c</script_code></script_include>" + std::string(60000, 'x'),
      folders_, RealDisk());
  EXPECT_EQ(out.size(), 49'999u);
  EXPECT_EQ(out.substr(0, 4), "<a>x");
}

}  // namespace
}  // namespace vlm
