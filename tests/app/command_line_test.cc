// Runs the real `velmorant` program against a temporary base folder and
// settings file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "test_support.h"

namespace vlm {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // Runs the program with `args`; returns its exit code and fills `output`
  // with what it wrote to standard output and standard error.
  int Run(const std::string& args, std::string* output) {
    const std::string command =
        "VELMORANT_HOME='" + home_.path() + "' VELMORANT_REGISTRY='" + home_.File("registry.ini") +
        "' XDG_CONFIG_HOME='" + home_.File("config") + "' XDG_DATA_HOME='" + home_.File("share") +
        "' XDG_RUNTIME_DIR='" + home_.File("run") + "' '" + VELMORANT_BINARY + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output->clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  test::TempDir home_;
  test::TempDir work_;
};

TEST_F(CommandLineTest, ImportListExportAndImportAgain) {
  std::string out;
  ASSERT_EQ(Run("'" + test::FixturePath("legacy_email.vlm") + "' SILENT_MODE_START", &out), 0) << out;
  EXPECT_EQ(out, "Success: Saved the alert Email alert.\n");

  ASSERT_EQ(Run("--list", &out), 0) << out;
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
  ASSERT_EQ(Run("--export " + id + " '" + exported + "'", &out), 0) << out;
  const std::string text = test::ReadWhole(exported);
  EXPECT_EQ(text.rfind("<alert_config>\r\n", 0), 0u);
  EXPECT_EQ(text.find("<id>"), std::string::npos);
  EXPECT_EQ(text.find("<encode_type>"), std::string::npos);

  ASSERT_EQ(Run("'" + exported + "' SILENT_MODE_START", &out), 0) << out;
  ASSERT_EQ(Run("--list", &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  // The data folder holds enciphered files and the settings file holds the
  // installation's identity.
  EXPECT_NE(test::ReadWhole(home_.File("registry.ini")).find("installId="), std::string::npos);
  EXPECT_NE(test::ReadWhole(home_.File("config/autostart/velmorant.desktop"))
                .find("\" lomxo08057207\n"),
            std::string::npos);
  EXPECT_EQ(test::ReadWhole(home_.path() + "/db/alert_" + id + ".pts").find("Email"),
            std::string::npos);
}

TEST_F(CommandLineTest, FailuresAndUsage) {
  struct Case {
    std::string args;
    int code;
    std::string output_start;
  } cases[] = {
      {"--version", 0, "velmorant "},
      {"--help", 0, "Usage: velmorant"},
      {"--bogus", 2, "velmorant: unknown option --bogus"},
      {"--export missing-id /tmp/x", 1, "velmorant: no notification missing-id"},
      {"'" + work_.File("nothing.vlm") + "' SILENT_MODE_START", 1, "Failed: cannot open"},
  };
  std::string out;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args, &out), c.code) << c.args << "\n" << out;
    EXPECT_EQ(out.rfind(c.output_start, 0), 0u) << c.args << "\n" << out;
  }
  test::WriteWhole(work_.File("noname.vlm"),
                   "<alert_config><information_source><plugin_key>K</plugin_key>"
                   "</information_source></alert_config>");
  EXPECT_EQ(Run("'" + work_.File("noname.vlm") + "' SILENT_MODE_START", &out), 1);
  EXPECT_EQ(out, "Failed: Alert file is malformed; tag name has problems.\n");
}

}  // namespace
}  // namespace vlm
