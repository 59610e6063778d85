/*
 * Tests the property-sheet save functions against a real alert file in a temporary data folder,
 * with an engine whose jobs stay queued. Each sheet's save loads the notification by id, changes
 * only that sheet's fields, writes the file and leaves the new record queued in the engine.
 * Refused input, a stale id and parts kept by `protect` leave the file byte-identical. Plug-in
 * configurations that a save replaces reach the registered `Cleanup` entry, which the fixture
 * records in `g_cleaned`. The last case checks the range rules of `ReadWholeNumber`.
 */
#include "ui/property_sheets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "content/conditions.h"
#include "engine/alert_file.h"
#include "platform/messages.h"
#include "test_support.h"
#include "ui/alert_commands.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// Every registered plug-in names this path, the same one the registry is given as its own module
// together with `Resolve`.
constexpr char kOwnPath[] = "/opt/velmorant/velmorant";

std::mutex g_mutex;
// A multiset, so two clean-ups of the same configuration count twice; cases compare both its
// contents and its size.
std::multiset<std::string> g_cleaned;

// Records the configuration under `g_mutex` and reports success with 0.
int RecordCleanup(const char* configuration) {
  std::lock_guard lock(g_mutex);
  g_cleaned.insert(configuration);
  return 0;
}
// Does nothing, so strings passed here are never freed by the test.
int NoDelete(char*) { return 0; }
// Maps the two entry names to the test functions above; any other name resolves to nullptr.
void* Resolve(const std::string& name) {
  if (name == "DeleteStr") return reinterpret_cast<void*>(&NoDelete);
  if (name == "Cleanup") return reinterpret_cast<void*>(&RecordCleanup);
  return nullptr;
}

// A data folder with one notification, plug-ins that only record their
// clean-ups, and an engine whose workers never run (jobs stay queued).
class PropertySheetsTest : public ::testing::Test {
 protected:
  // Registers six send plug-ins, `kTestOrKey` among them, and every registration must succeed. It
  // then builds the engine on the data folder and points the host at the same folders, registry
  // and engine. `SaveOriginal` comes last because it saves through `host_`.
  void SetUp() override {
    g_cleaned.clear();
    std::filesystem::create_directory(dir_.File("data"));
    for (const std::string& key :
         std::vector<std::string>{"src", "src2", "fmt", "snd", "fail", kTestOrKey}) {
      std::string k, error;
      ASSERT_TRUE(plugins_.Register(
          "<Type>send</Type><UniqueId>" + key + "</UniqueId><Path>" + kOwnPath + "</Path>", false,
          &k, &error));
    }
    EngineSettings settings;
    settings.data_folder = dir_.File("data");
    settings.log_folder = dir_.path();
    settings.temp_folder = dir_.path();
    engine_ = std::make_unique<Engine>(plugins_, RealDisk(), settings);
    host_.folders.data = dir_.File("data");
    host_.folders.base = dir_.path();
    host_.folders.temp = dir_.path();
    host_.plugins = &plugins_;
    host_.engine = engine_.get();
    SaveOriginal();
  }

  // The notification every case starts from, saved and not queued.
  void SaveOriginal() {
    // Runs before each case in the loop below, so clean-ups recorded and jobs queued by an earlier
    // case do not count toward this one's checks.
    g_cleaned.clear();
    engine_->Flush();
    original_ = {};
    original_.id = "n1";
    original_.name = "Price watch";
    original_.description = "Watches the price";
    original_.information_source = {"src", "<url>http://127.0.0.1/</url>"};
    original_.format = {"fmt", "fmt-config"};
    original_.send = {"snd", "snd-config"};
    original_.fail_notice_config = {"fail", "fail-config"};
    // The second test is a plug-in OR condition whose value names the history `h1`; the clean-up
    // case edits and removes it.
    original_.tests = {Condition{kConditionChanged, "price", "", "", false},
                       Condition{kConditionPlugin, kTestOrKey,
                                 "<conditions></conditions><history>h1</history>", "OR", false}};
    original_.query_frequency = 15;
    original_.send_limit = 3;
    original_.duplicate_check = 2;
    original_.send_period = 60;
    original_.info_gather_retry = 1;
    original_.send_retry = 2;
    original_.play_file = "alert.wav";
    original_.fail_string = "It failed";
    original_.fail_notice = true;
    // The schedule runs from one day back to a year ahead.
    original_.schedule.start = Now() - kTicksPerDay;
    original_.schedule.end = Now() + 365 * kTicksPerDay;
    original_.schedule.create_time = Now() - kTicksPerDay;
    original_.status.historic_data = "<price_CHG>123</price_CHG>";
    original_.status.sent_number = 1;
    std::string error;
    ASSERT_TRUE(SaveAlert(host_.store, original_, host_.folders.data, &error)) << error;
    // Taking the reloaded record makes `original_` compare equal to what `Load` returns for an
    // unchanged file.
    original_ = Load();  // as the file gives it back
  }

  // A failed load marks the test failed through EXPECT_TRUE but still returns the default record.
  AlertRecord Load() {
    AlertRecord record;
    std::string error;
    EXPECT_TRUE(
        LoadAlertFile(host_.store, AlertFilePath(host_.folders.data, "n1"), {}, &record, &error));
    return record;
  }

  test::TempDir dir_;
  // Declared after `dir_`, so members are initialised in that order and `dir_.path()` exists when
  // the registry is built.
  PluginRegistry plugins_{dir_.path(), OwnModule{kOwnPath, "", &Resolve}};
  std::unique_ptr<Engine> engine_;
  WebUiHost host_;
  AlertRecord original_;
};

// Each case restores the saved original, saves one sheet and applies the same change to a copy of
// the original. The file text, the status and the queued job are then compared with that copy. A
// save with the id `gone` must then fail with `kUiNoSuchAlert` and create no file.
TEST_F(PropertySheetsTest, EachSheetChangesOnlyItsOwnFields) {
  struct Case {
    const char* sheet;
    std::function<bool(std::string*)> save;
    std::function<void(AlertRecord*)> expect;
  };
  const PluginSlot new_source{"src2", "other"};
  const Case cases[] = {
      {"information",
       [&](std::string* e) {
         return SaveInformationSheet(host_, "n1", {"Renamed", "New text", new_source}, e);
       },
       [&](AlertRecord* r) {
         r->name = "Renamed";
         r->description = "New text";
         r->information_source = new_source;
       }},
      {"delivery options",
       [&](std::string* e) {
         // Positional fields, matched by the expectation below: send limit 7, duplicate check 0,
         // send period 5, gathering retries 3, send retries 4, then the sound file.
         return SaveDeliveryOptions(host_, "n1", {7, 0, 5, 3, 4, "b.wav"}, e);
       },
       [](AlertRecord* r) {
         r->send_limit = 7;
         r->duplicate_check = 0;
         r->send_period = 5;
         r->info_gather_retry = 3;
         r->send_retry = 4;
         r->play_file = "b.wav";
       }},
      {"formatter",
       [&](std::string* e) {
         // The member pointer picks which slot of the record this save replaces.
         return SaveDeliverySlot(host_, "n1", &AlertRecord::format, {"fmt", "changed"}, e);
       },
       [](AlertRecord* r) { r->format.configuration = "changed"; }},
      {"failure notice",
       [&](std::string* e) {
         // Sets the failure slot, an empty failure text and `fail_notice` false all at once.
         return SaveFailureSheet(host_, "n1", {{"snd", "x"}, "", false}, e);
       },
       [](AlertRecord* r) {
         r->fail_notice_config = {"snd", "x"};
         r->fail_string.clear();
         r->fail_notice = false;
       }},
      {"tests",
       [&](std::string* e) {
         return SaveTests(
             host_, "n1",
             [](std::vector<Condition>* tests, std::string*) {
               tests->push_back({kConditionKeyword, "", "sale", "", true});
               return true;
             },
             e);
       },
       [](AlertRecord* r) {
         r->tests.push_back({kConditionKeyword, "", "sale", "", true});
       }},
      {"query frequency", [&](std::string* e) { return SaveQueryFrequency(host_, "n1", 30, e); },
       [](AlertRecord* r) { r->query_frequency = 30; }},
  };
  for (const Case& c : cases) {
    SaveOriginal();
    std::string error;
    ASSERT_TRUE(c.save(&error)) << c.sheet << ": " << error;
    AlertRecord expected = original_;
    c.expect(&expected);
    const AlertRecord saved = Load();
    // The second argument false is used for both sides; the status is compared on its own below.
    EXPECT_EQ(AlertText(saved, false), AlertText(expected, false)) << c.sheet;
    EXPECT_EQ(saved.status, expected.status) << c.sheet;
    // The engine has the new record queued.
    const std::vector<Job> jobs = engine_->QueuedJobs();
    // Exactly one job, because `SaveOriginal` flushed the engine at the top of this iteration.
    ASSERT_EQ(jobs.size(), 1u) << c.sheet;
    EXPECT_EQ(AlertText(jobs[0].record, false), AlertText(expected, false)) << c.sheet;

    // A stale id: the message, and nothing is written.
    error.clear();
    EXPECT_FALSE(SaveInformationSheet(host_, "gone", {"X", "", new_source}, &error)) << c.sheet;
    EXPECT_EQ(error, FormatMessage(msg::kUiNoSuchAlert, "gone"));
    EXPECT_FALSE(std::filesystem::exists(AlertFilePath(host_.folders.data, "gone")));
  }
}

// Three refusals: a name of only spaces counts as missing, an oversized sound-file name is stopped
// before writing, and an editor that returns false has its message passed through. Afterwards the
// file is byte-identical and nothing is cleaned up.
TEST_F(PropertySheetsTest, RefusedChangesLeaveTheFileAlone) {
  const std::string before = test::ReadWhole(AlertFilePath(host_.folders.data, "n1"));
  std::string error;
  EXPECT_FALSE(SaveInformationSheet(host_, "n1", {"  ", "", original_.information_source}, &error));
  EXPECT_EQ(error, Message(msg::kUiNameMissing));
  // A file the reader would cut short must not replace a good one.
  error.clear();
  EXPECT_FALSE(SaveDeliveryOptions(host_, "n1", {0, 0, 0, 0, 0, std::string(50'000, 'w')}, &error));
  // `rfind(…, 0) == 0` checks only that the error starts with this text.
  EXPECT_EQ(error.rfind("The notification Price watch was not saved: stored it would take 5", 0),
            0u)
      << error;
  error.clear();
  EXPECT_FALSE(SaveTests(
      host_, "n1",
      [](std::vector<Condition>*, std::string* message) {
        *message = "refused";
        return false;
      },
      &error));
  EXPECT_EQ(error, "refused");
  EXPECT_EQ(test::ReadWhole(AlertFilePath(host_.folders.data, "n1")), before);
  EXPECT_TRUE(g_cleaned.empty());
}

// Parts kept by the publisher (`protect` bits) are refused; the rest of the
// same sheet still saves.
TEST_F(PropertySheetsTest, PartsKeptByThePublisherCannotBeChanged) {
  // Resaving with `protect` set makes each save in the list below fail with `kUiPartKept` and
  // leaves the file untouched.
  original_.protect = 31;
  std::string error;
  ASSERT_TRUE(SaveAlert(host_.store, original_, host_.folders.data, &error)) << error;
  const std::string before = test::ReadWhole(AlertFilePath(host_.folders.data, "n1"));
  const PluginSlot other{"src2", "other"};
  ScheduleRecord next_day = original_.schedule;
  // Moving the start by a whole day counts as a change to the kept start date.
  next_day.start += kTicksPerDay;
  const std::pair<const char*, std::function<bool(std::string*)>> refused[] = {
      {"source",
       [&](std::string* e) {
         return SaveInformationSheet(host_, "n1", {"N", "", other}, e);
       }},
      {"tests",
       [&](std::string* e) {
         return SaveTests(
             host_, "n1",
             [](std::vector<Condition>* t, std::string*) {
               t->pop_back();
               return true;
             },
             e);
       }},
      {"frequency", [&](std::string* e) { return SaveQueryFrequency(host_, "n1", 30, e); }},
      {"formatter",
       [&](std::string* e) {
         return SaveDeliverySlot(host_, "n1", &AlertRecord::format, other, e);
       }},
      {"sender",
       [&](std::string* e) { return SaveDeliverySlot(host_, "n1", &AlertRecord::send, other, e); }},
      {"start date", [&](std::string* e) { return SaveAlertSchedule(host_, "n1", next_day, e); }},
  };
  for (const auto& [part, save] : refused) {
    error.clear();
    EXPECT_FALSE(save(&error)) << part;
    EXPECT_EQ(error, Message(msg::kUiPartKept)) << part;
  }
  EXPECT_EQ(test::ReadWhole(AlertFilePath(host_.folders.data, "n1")), before);

  ScheduleRecord later_that_day = original_.schedule;
  // A start within the same day is accepted, unlike `next_day` above.
  later_that_day.start -= later_that_day.start % kTicksPerDay;  // midnight, same day
  EXPECT_TRUE(SaveAlertSchedule(host_, "n1", later_that_day, &error)) << error;
  // A rename that keeps the same source still saves, because only the source is refused.
  EXPECT_TRUE(
      SaveInformationSheet(host_, "n1", {"Renamed", "", original_.information_source}, &error))
      << error;
  EXPECT_EQ(Load().name, "Renamed");
}

// Replacing the source cleans up the old source configuration exactly once.
TEST_F(PropertySheetsTest, ReplacedConfigurationsAreCleanedUpButTheOrHistoryStays) {
  std::string error;
  ASSERT_TRUE(SaveInformationSheet(host_, "n1", {"Price watch", "", {"src2", "x"}}, &error));
  EXPECT_EQ(g_cleaned, (std::multiset<std::string>{original_.information_source.configuration}));

  // An edit of the OR test keeps its history name: its history file stays.
  g_cleaned.clear();
  ASSERT_TRUE(SaveTests(
      host_, "n1",
      [](std::vector<Condition>* tests, std::string*) {
        (*tests)[1].value = "<conditions><test>x</test></conditions><history>h1</history>";
        return true;
      },
      &error));
  // Nothing is cleaned up, because the edited value still names `h1`.
  EXPECT_TRUE(g_cleaned.empty());
  // Removing it cleans up.
  ASSERT_TRUE(SaveTests(
      host_, "n1",
      [](std::vector<Condition>* tests, std::string*) {
        tests->pop_back();
        return true;
      },
      &error));
  // Removing the OR test leads to exactly one clean-up.
  EXPECT_EQ(g_cleaned.size(), 1u);
}

// `Update` queues a copy whose status is newer than the file's. Clearing must empty the historic
// data and set the state to 0 in that queued job. In the file it clears the historic data but
// keeps the sent count of 1.
TEST_F(PropertySheetsTest, ClearingHistoricDataWinsOverTheQueuedStatus) {
  // While queued, the engine's copy of the status is the newer one.
  AlertRecord queued = original_;
  queued.status.historic_data = "<price_CHG>999</price_CHG>";
  engine_->Update(queued);
  std::string error;
  ASSERT_TRUE(ClearHistoricData(host_, "n1", &error)) << error;
  const std::vector<Job> jobs = engine_->QueuedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].record.status.historic_data, "");
  EXPECT_EQ(jobs[0].record.status.state, 0);
  EXPECT_EQ(Load().status.historic_data, "");
  EXPECT_EQ(Load().status.sent_number, 1);
  EXPECT_FALSE(ClearHistoricData(host_, "gone", &error));
  EXPECT_EQ(error, FormatMessage(msg::kUiNoSuchAlert, "gone"));
}

// Bounds 0 and 100 are inclusive and surrounding spaces are accepted. An empty text, a sign, an
// exponent or a value too long for an int is refused with a message built from the label and
// bounds. `value` starts at -7 and is checked only on success.
TEST(ReadWholeNumberTest, AcceptsDigitsWithinTheRangeOnly) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {{"0", true, 0},    {" 12 ", true, 12},       {"100", true, 100},
                        {"101", false, 0}, {"-1", false, 0},         {"", false, 0},
                        {"1e3", false, 0}, {"99999999999", false, 0}};
  for (const Case& c : cases) {
    int value = -7;
    std::string message;
    EXPECT_EQ(ReadWholeNumber(c.text, "Retries", 0, 100, &value, &message), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(message, FormatMessage(msg::kUiBadWholeNumber, "Retries", 0, 100)) << c.text;
    }
  }
}

}  // namespace
}  // namespace vlm
