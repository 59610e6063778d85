/*
 * Builds notifications by hand from small helpers that wrap a plug-in key around its configuration
 * text and write run and OR-test configurations. It then summarises them against a plug-in
 * registry made in a temporary folder and compares the action lines with a fixed set. The check
 * needs each expected line present and nothing more.
 */
#include "usecases/import_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "builtin/builtin_table.h"
#include "content/conditions.h"
#include "delivery/multi_delivery.h"
#include "delivery/run_open_post.h"
#include "plugins/file_source.h"
#include "test_support.h"

namespace vlm {
namespace {

// A plug-in condition that carries only its key and configuration; the last two fields stay empty
// and false.
Condition PluginTest(const std::string& key, const std::string& configuration) {
  return {kConditionPlugin, key, configuration, "", false};
}

// Only these three fields of the run configuration are set, and the rest keep their defaults.
std::string RunStep(const std::string& application, const std::string& save_into, bool clean_up) {
  RunConfig run;
  run.application = application;
  run.save_into = save_into;
  run.clean_up = clean_up;
  return WriteRunConfig(run);
}

// The second field is the same fixed value for every OR test built here.
std::string Or(std::vector<Condition> tests) { return WriteTestOrConfig({std::move(tests), "h"}); }

// Everything a notification may run, write or delete is listed, however deep
// it sits: in an OR test inside an OR test, in a multiple delivery inside a
// multiple delivery, in a file source's clean-up or a run step's saved data,
// and in the failure notice, which goes out on every failed run.
TEST(ImportSummaryTest, ListsEveryProgramAndFileAtAnyDepth) {
  test::TempDir dir;
  PluginRegistry registry(dir.path(), BuiltinModule(VELMORANT_BINARY));

  AlertRecord r;
  r.name = "Deep";
  FileSourceConfig source;
  source.path = "/srv/in.txt";
  source.app = "/usr/bin/fetch";
  source.delete_file = true;
  r.information_source = {kFileSourceKey, WriteFileSourceConfig(source)};
  // The first entry of the outer OR is not a plug-in test and adds no line. With clean_up set,
  // /opt/check yields three lines (runs, writes, removes on delete). The nested /opt/deeper has no
  // clean-up, so it yields only two.
  r.tests = {PluginTest(
      kTestOrKey,
      Or({{1, "", "word", "", false},
          PluginTest(kTestRunKey, RunStep("/opt/check", "/srv/raw.txt", true)),
          PluginTest(kTestOrKey, Or({PluginTest(kTestRunKey, RunStep("/opt/deeper", "/srv/deep.txt",
                                                                     false))}))}))};
  r.format = {kMessageBuilderKey, ""};
  const std::string inner =
      WriteMultiConfig({{kSendRunKey, RunStep("/opt/send", "/srv/msg.txt", true)}});
  // The run step sits inside a multiple delivery that is itself inside another one.
  r.send = {kSendMultiKey, WriteMultiConfig({{kSendMultiKey, inner}})};
  // The flag is off, yet /opt/on-failure is still expected: the summary lists the failure notice's
  // configuration whatever this flag says.
  r.fail_notice = false;
  // An empty save_into adds no "Writes the file" line for this step.
  r.fail_notice_config = {kSendRunKey, RunStep("/opt/on-failure", "", false)};

  // The third argument lists files the import writes, and each one gives a "when imported" line.
  const std::vector<std::string> lines =
      ActionLines(SummarizeAlert(r, registry, {{"/tmp/includes/x/helper.sh", "echo"}}));
  const std::string expected[] = {
      "Runs the program /usr/bin/fetch",
      "Deleting the notification removes the file /srv/in.txt",
      "Runs the program /opt/check",
      "Writes the file /srv/raw.txt each time it runs",
      "Deleting the notification removes the file /srv/raw.txt",
      "Runs the program /opt/deeper",
      "Writes the file /srv/deep.txt each time it runs",
      "Runs the program /opt/send",
      "Writes the file /srv/msg.txt each time it runs",
      "Deleting the notification removes the file /srv/msg.txt",
      "Runs the program /opt/on-failure",
      "Writes the file /tmp/includes/x/helper.sh when imported",
  };
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  // Together with the loop, this size check rules out extra or repeated lines: exactly these 12.
  EXPECT_EQ(lines.size(), std::size(expected));

  // A record with nothing but a "none" source has no actions, so the summary gives its single
  // fixed sentence.
  AlertRecord plain;
  plain.information_source = {kNoneSourceKey, "none"};
  EXPECT_EQ(ActionLines(SummarizeAlert(plain, registry, {})),
            std::vector<std::string>{"It runs no program and opens no file."});
}

}  // namespace
}  // namespace vlm
