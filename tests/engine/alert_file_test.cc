/*
 * Tests the alert text format and its storage. AlertText writes a record as tab-indented CR LF
 * text, and ParseAlertText reads it back, with required tags, defaults and import rules for ids
 * and the sender. The fixture keys the cipher contexts for one installation, then points an
 * AlertStore at temporary folders. That store lets SaveAlert, LoadAlertFile, LoadAlertText and
 * LoadAllAlerts be checked for enciphered round trips, rejection of foreign or plain files, the
 * stored-size limit, and the import wizard and message hooks.
 */
#include "engine/alert_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/alert_import.h"
#include "memory_disk.h"
#include "platform/file_cipher.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

// KeyCipherContexts is keyed with this string in the fixture; one test switches it to another
// string to produce files this installation must not load.
constexpr char kInstallation[] = "alert-file-test-installation";

// Gives the record non-default values throughout, including '<' in the name and in slot and test
// configurations so the escaping is exercised in both directions.
AlertRecord FullRecord() {
  AlertRecord r;
  r.id = "0a1b2c3d-0000-4000-8000-000000000001";
  r.universal_id = "U-1";
  r.vendor = "Acme";
  r.encode_type = 1;
  r.fail_notice = true;
  r.fail_string = "it failed";
  r.name = "Price <watch>";
  r.description = "Tells when the price moves";
  r.protect = 7;
  r.send_limit = 3;
  r.duplicate_check = 2;
  r.info_gather_retry = 1;
  r.send_retry = 2;
  r.send_period = 60;
  r.play_file = "alert.wav";
  r.script_delete = "/tmp/a|";
  r.information_source = {kWebPageSourceKey, "<url>http://127.0.0.1/<x</url>"};
  r.query_frequency = 15;
  r.tests = {
      {4, "price", "", "", false},
      {1, "", "up", "", true},
      {kConditionPlugin, "ABCD-KEY", "<cfg>1</cfg>", "plug-in test", false},
  };
  r.format = {kMessageBuilderKey, "<msg><price></msg><rep>0</rep>"};
  r.send = {kPopupSenderKey, ""};
  r.fail_notice_config = {kNoneSenderKey, "none"};
  // kScheduleWeekly is written as schedule_type 8, and the interval 0x3E appears in the text in
  // decimal as 62.
  r.schedule.type = kScheduleWeekly;
  r.schedule.show_type = 8;
  r.schedule.interval = 0x3E;
  r.schedule.frequency = 1;
  r.schedule.relative_interval = 1;  // 0 would read back as 1
  r.schedule.recur_amount = -1;
  r.schedule.start = At(2002, 9, 14, 8, 0, 0);
  r.schedule.end = At(2032, 9, 6, 20, 0, 0);
  r.schedule.create_time = At(2002, 9, 1, 12, 30, 0);
  r.schedule.expire_delete = true;
  r.html_test_wizard = "wizard.html";
  return r;
}

// Each '<' inside a value is written as "<>". The id line has one tab and the rest two. A slot's
// plugin_key follows its opening tag on the same line, and its closing tag starts at the left
// margin. The plug-in test's type is written as 257. Only the third test, the one with a
// description, has a test_description element.
const char kFullText[] =
    "<alert_config>\r\n"
    "\t<id>0a1b2c3d-0000-4000-8000-000000000001</id>\r\n"
    "\t\t<universal_id>U-1</universal_id>\r\n"
    "\t\t<vendor>Acme</vendor>\r\n"
    "\t\t<encode_type>1</encode_type>\r\n"
    "\t\t<fail_notice>1</fail_notice>\r\n"
    "\t\t<fail_string>it failed</fail_string>\r\n"
    "\t\t<name>Price <>watch></name>\r\n"
    "\t\t<description>Tells when the price moves</description>\r\n"
    "\t\t<protect>7</protect>\r\n"
    "\t\t<send_limit>3</send_limit>\r\n"
    "\t\t<duplicate_check>2</duplicate_check>\r\n"
    "\t\t<info_gather_retry>1</info_gather_retry>\r\n"
    "\t\t<send_retry>2</send_retry>\r\n"
    "\t\t<send_period>60</send_period>\r\n"
    "\t\t<play_file>alert.wav</play_file>\r\n"
    "\t\t<script_delete>/tmp/a|</script_delete>\r\n"
    "\t\t<information_source>\t\t<plugin_key>B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB</plugin_key>\r\n"
    "\t\t<configuration><>url>http://127.0.0.1/<>x<>/url></configuration>\r\n"
    "</information_source>\r\n"
    "\t\t<conditions>\r\n"
    "\t\t\t<query_frequency>15</query_frequency>\r\n"
    "\t\t\t<test>\r\n"
    "\t\t\t\t<test_type>4</test_type>\r\n"
    "\t\t\t\t<test_tag>price</test_tag>\r\n"
    "\t\t\t\t<test_value></test_value>\r\n"
    "\t\t\t\t<test_not>0</test_not>\r\n"
    "\t\t\t</test>\r\n"
    "\t\t\t<test>\r\n"
    "\t\t\t\t<test_type>1</test_type>\r\n"
    "\t\t\t\t<test_tag></test_tag>\r\n"
    "\t\t\t\t<test_value>up</test_value>\r\n"
    "\t\t\t\t<test_not>1</test_not>\r\n"
    "\t\t\t</test>\r\n"
    "\t\t\t<test>\r\n"
    "\t\t\t\t<test_type>257</test_type>\r\n"
    "\t\t\t\t<test_description>plug-in test</test_description>\r\n"
    "\t\t\t\t<test_tag>ABCD-KEY</test_tag>\r\n"
    "\t\t\t\t<test_value><>cfg>1<>/cfg></test_value>\r\n"
    "\t\t\t\t<test_not>0</test_not>\r\n"
    "\t\t\t</test>\r\n"
    "\t\t</conditions>\r\n"
    "\t\t<format>\t\t<plugin_key>5C4DA423-0541-41fe-82A4-1A122262868D</plugin_key>\r\n"
    "\t\t<configuration><>msg><>price><>/msg><>rep>0<>/rep></configuration>\r\n"
    "</format>\r\n"
    "\t\t<send>\t\t<plugin_key>A8057681-577F-4c27-BC70-69EE8EF7E0E7</plugin_key>\r\n"
    "\t\t<configuration></configuration>\r\n"
    "</send>\r\n"
    "\t\t<fail_notice_config>\t\t<plugin_key>28386055-E85B-4273-8278-50292F43CCAA</plugin_key>\r\n"
    "\t\t<configuration>none</configuration>\r\n"
    "</fail_notice_config>\r\n"
    "\t\t<schedule>\r\n"
    "\t\t\t<schedule_type>8</schedule_type>\r\n"
    "\t\t\t<show_type>8</show_type>\r\n"
    "\t\t\t<interval>62</interval>\r\n"
    "\t\t\t<relative_interval>1</relative_interval>\r\n"
    "\t\t\t<frequency>1</frequency>\r\n"
    "\t\t\t<recur_amount>-1</recur_amount>\r\n"
    "\t\t\t<start>09/14/2002 08:00:00</start>\r\n"
    "\t\t\t<end>09/06/2032 20:00:00</end>\r\n"
    "\t\t\t<create_time>09/01/2002 12:30:00</create_time>\r\n"
    "\t\t\t<expire_delete>1</expire_delete>\r\n"
    "\t\t</schedule>\r\n"
    "\t\t<html_test_wizard>wizard.html</html_test_wizard>\r\n"
    "</alert_config>\r\n";

// The smallest text the reader accepts, with room for extra elements.
std::string Minimal(const std::string& extra, const std::string& id = "") {
  // Holds only the name and an information_source with a plugin_key, the elements whose absence
  // the reader reports in MissingRequiredElementsNameTheTag.
  std::string text = "<alert_config>";
  if (!id.empty()) text += "<id>" + id + "</id>";
  text += "<name>n</name><information_source><plugin_key>K</plugin_key></information_source>";
  return text + extra + "</alert_config>";
}

// Parses and returns the record; a failed parse is reported as a test failure with the reader's
// error text.
AlertRecord Parse(const std::string& text, bool is_import = false,
                  const std::string& default_delivery = "") {
  AlertRecord r;
  std::string error;
  EXPECT_TRUE(ParseAlertText(text, is_import, default_delivery, &r, &error)) << error;
  return r;
}

class AlertFileTest : public ::testing::Test {
 protected:
  // The cipher contexts are keyed before any test saves or loads, so enciphered files use this
  // installation's key.
  void SetUp() override {
    KeyCipherContexts(kInstallation);
    store_.base_folder = base_.path();
    store_.temp_folder = temp_.path();
  }
  test::FixedClock clock_{At(2026, 12, 12, 10, 0, 0)};
  test::TempDir base_;
  test::TempDir temp_;
  test::TempDir data_;
  AlertStore store_;
};

TEST_F(AlertFileTest, WritesTheExactLayoutAndReadsItBack) {
  const AlertRecord record = FullRecord();
  // Writing the record, parsing that text and writing it again must give identical text.
  EXPECT_EQ(AlertText(record, false), kFullText);
  const AlertRecord back = Parse(kFullText);
  EXPECT_EQ(AlertText(back, false), kFullText);
  // Parsing turns each "<>" back into a single '<'.
  EXPECT_EQ(back.name, "Price <watch>");
  EXPECT_EQ(back.information_source, record.information_source);
  EXPECT_EQ(back.tests, record.tests);
  EXPECT_EQ(back.query_frequency, 15);
}

TEST_F(AlertFileTest, ExportLeavesOutIdAndEncodeType) {
  const std::string exported = AlertText(FullRecord(), true);
  // An export leaves out the id and encode_type but keeps universal_id.
  EXPECT_EQ(exported.find("<id>"), std::string::npos);
  EXPECT_EQ(exported.find("<encode_type>"), std::string::npos);
  EXPECT_NE(exported.find("<universal_id>U-1</universal_id>"), std::string::npos);
}

TEST_F(AlertFileTest, MissingRequiredElementsNameTheTag) {
  struct Case {
    std::string text;
    const char* tag;
  } cases[] = {
      {"<alert><name>x</name></alert>", "alert_config"},
      {"<alert_config><name>n</name></alert_config>", "information_source"},
      {"<alert_config><name>n</name><information_source><configuration>c</configuration>"
       "</information_source></alert_config>",
       "plugin_key"},
      {"<alert_config><information_source><plugin_key>K</plugin_key></information_source>"
       "</alert_config>",
       "name"},
      {Minimal("<format><configuration>x</configuration></format>"), "plugin_key"},
  };
  // The error holds just the missing tag, and a failed parse leaves the record as it was, so the
  // name set here is still there.
  for (const auto& c : cases) {
    AlertRecord r;
    r.name = "untouched";
    std::string error;
    EXPECT_FALSE(ParseAlertText(c.text, false, "", &r, &error)) << c.text;
    EXPECT_EQ(error, c.tag) << c.text;
    EXPECT_EQ(r.name, "untouched");
  }
}

TEST_F(AlertFileTest, ConditionsBlockRules) {
  // No tests: no block written, and the frequency reads back as 10.
  AlertRecord r = FullRecord();
  r.tests.clear();
  r.query_frequency = 33;
  EXPECT_EQ(AlertText(r, false).find("<conditions>"), std::string::npos);
  // Without a conditions block the value 33 is lost, and the frequency reads back as 10.
  EXPECT_EQ(Parse(AlertText(r, false)).query_frequency, 10);

  // A frequency of 0 reads back as 5; a block with no frequency reads back as 10.
  EXPECT_EQ(Parse(Minimal("<conditions><query_frequency>0</query_frequency></conditions>"))
                .query_frequency,
            5);
  EXPECT_EQ(Parse(Minimal("<conditions></conditions>")).query_frequency, 10);

  const std::string tests = Minimal(
      "<conditions>"
      "<test><test_type>8</test_type><test_tag></test_tag><test_value>5</test_value></test>"
      "<test><test_type>1</test_type><test_tag></test_tag><test_value></test_value></test>"
      "<test><test_type>4</test_type><test_value></test_value><test_not>2</test_not></test>"
      "<test><test_type>3</test_type><test_value>v</test_value></test>"
      "<test><test_type>16</test_type><test_tag>p<>q</test_tag><test_value>a<>b</test_value></test>"
      "</conditions>");
  const AlertRecord parsed = Parse(tests);
  // Of the five test entries only the type 4 and type 16 ones are kept, in that order.
  ASSERT_EQ(parsed.tests.size(), 2u);
  EXPECT_EQ(parsed.tests[0].type, 4);
  // A test_not of 2 reads back as negated, not just 1.
  EXPECT_TRUE(parsed.tests[0].negate);
  // Unescaping also applies to test tags and values: "p<>q" becomes "p<q".
  EXPECT_EQ(parsed.tests[1].tag, "p<q");
  EXPECT_EQ(parsed.tests[1].value, "a<b");
}

TEST_F(AlertFileTest, DefaultsForMissingSlotsAndTheImportSender) {
  const std::string delivery = SlotText({"MAIL-KEY", "<to>a@b</to>"});
  const std::string own_send = "<send><plugin_key>OWN</plugin_key></send>";
  struct Case {
    std::string extra;
    bool is_import;
    std::string delivery;
    const char* expected_key;
  } cases[] = {
      {own_send, false, delivery, "OWN"},
      {own_send, true, delivery, "MAIL-KEY"},
      {own_send + "<nodefault>1</nodefault>", true, delivery, "OWN"},
      {own_send, true, "", kPopupSenderKey},  // no default delivery set: the pop-up
      {"<send><configuration>x</configuration></send>", false, delivery, "MAIL-KEY"},
      {"<send><configuration>x</configuration></send>", false, "", kPopupSenderKey},
      {"", false, delivery, "MAIL-KEY"},
      {"", true, "", kPopupSenderKey},
  };
  // Outside an import the file's own sender is kept. An import replaces it with the default
  // delivery unless nodefault is 1. A send slot with no plugin_key, or no send slot at all, takes
  // the default delivery, or the pop-up sender when none is set. This slot is the exception to the
  // required-key rule that fails a format slot with no plugin_key.
  for (const auto& c : cases) {
    const AlertRecord r = Parse(Minimal(c.extra), c.is_import, c.delivery);
    EXPECT_EQ(r.send.key, c.expected_key) << c.extra << " import=" << c.is_import;
  }
  const AlertRecord r = Parse(Minimal(""));
  // A missing format slot becomes the message builder with an empty configuration.
  EXPECT_EQ(r.format, (PluginSlot{kMessageBuilderKey, ""}));
}

TEST_F(AlertFileTest, IdsOnLoadAndImport) {
  EXPECT_EQ(Parse(Minimal("", "keep-me")).id, "keep-me");
  // A file with no id gets a new 36-character one.
  const std::string made = Parse(Minimal("")).id;
  EXPECT_EQ(made.size(), 36u);
  // An import replaces even an id the file has, so an import never reuses an existing id.
  const std::string imported = Parse(Minimal("", "keep-me"), true).id;
  EXPECT_NE(imported, "keep-me");
  EXPECT_EQ(imported.size(), 36u);
}

TEST_F(AlertFileTest, SaveAndLoadRoundTripByteForByte) {
  AlertRecord record = FullRecord();
  record.status.state = 1;
  record.status.sent_number = 4;
  record.status.sent_time = At(2026, 12, 11, 9, 0, 0);
  std::string error;
  ASSERT_TRUE(SaveAlert(store_, record, data_.path(), &error)) << error;
  const std::string path = AlertFilePath(data_.path(), record.id);
  // The stored path is the data folder, "alert_", the id and ".pts".
  EXPECT_EQ(path, data_.path() + "/alert_" + record.id + ".pts");
  // Enciphered on disk.
  const std::string raw = test::ReadWhole(path);
  EXPECT_EQ(raw.find("alert_config"), std::string::npos);
  // The stored bytes hold no plain tag, and their length is a multiple of the cipher's 8-byte
  // block.
  EXPECT_EQ(raw.size() % 8, 0u);

  AlertRecord loaded;
  ASSERT_TRUE(LoadAlertFile(store_, path, {}, &loaded, &error)) << error;
  EXPECT_EQ(AlertText(loaded, false), kFullText);
  // The status comes back equal even though AlertText does not write it; the status file kept
  // beside the alert carries it.
  EXPECT_EQ(loaded.status, record.status);

  // Save again: the same bytes come out.
  ASSERT_TRUE(SaveAlert(store_, loaded, data_.path(), &error)) << error;
  // Saving the loaded record again deciphers to exactly the original text.
  EXPECT_EQ(Decipher(FileContext(), test::ReadWhole(path)), kFullText);
}

TEST_F(AlertFileTest, OnlyThisInstallationsEncipheredFilesLoad) {
  const AlertRecord record = FullRecord();
  std::string error;
  // A plain .pts file in the data folder does not load.
  test::WriteWhole(data_.File("alert_plain.pts"), kFullText);
  AlertRecord loaded;
  // A plain-text file in the data folder is refused, because stored files must be enciphered.
  EXPECT_FALSE(LoadAlertFile(store_, data_.File("alert_plain.pts"), {}, &loaded, &error));

  // Nor does one written by another installation.
  KeyCipherContexts("some-other-installation");
  // This file is enciphered under another installation's key, then the original key is restored
  // before loading.
  ASSERT_TRUE(SaveAlert(store_, record, data_.path(), &error));
  KeyCipherContexts(kInstallation);
  EXPECT_FALSE(LoadAlertFile(store_, AlertFilePath(data_.path(), record.id), {}, &loaded, &error));

  // LoadAll keeps what loads and skips the rest.
  AlertRecord good = FullRecord();
  good.id = "good";
  ASSERT_TRUE(SaveAlert(store_, good, data_.path(), &error));
  test::WriteWhole(data_.File("notes.txt"), "not an alert");
  // The folder now holds the plain file, the foreign file, notes.txt and "good"; only "good"
  // loads, and the rest are skipped without failing the whole call.
  const std::vector<AlertRecord> all = LoadAllAlerts(store_, data_.path());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "good");
}

TEST_F(AlertFileTest, FailedAlertWriteLeavesTheStatusFileAlone) {
  test::MemoryDisk disk;
  store_.disk = &disk;
  const std::string data = "/data";
  ASSERT_TRUE(disk.MakeDirs(data, nullptr));
  AlertRecord record = FullRecord();
  std::string error;
  ASSERT_TRUE(SaveAlert(store_, record, data, &error)) << error;
  const std::string path = AlertFilePath(data, record.id);
  const std::string alert_before = disk.Contents(path);
  const std::string status_before = disk.Contents(StatusFilePath(path));
  ASSERT_FALSE(alert_before.empty());
  ASSERT_FALSE(status_before.empty());

  // Only the next write to the alert file fails, with this message as the error.
  disk.FailNext(test::MemoryDisk::Op::kWrite, path, "disk full");
  record.name = "changed";
  record.status.sent_number = 99;
  EXPECT_FALSE(SaveAlert(store_, record, data, &error));
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(disk.Contents(path), alert_before);
  // The status file is also unchanged, so a failed alert write does not leave a new status beside
  // the old alert.
  EXPECT_EQ(disk.Contents(StatusFilePath(path)), status_before);
}

// A load reads at most 49,999 bytes of a stored file, so a save whose
// enciphered file would be longer is refused (naming the notification and
// the size) rather than reported as a success and lost at the next load.
TEST_F(AlertFileTest, SavesThatWouldNotLoadWholeAreRefused) {
  struct Case {
    size_t text_size;  // of the plain text; the cipher pads it to 8 bytes
    bool saved;
  } cases[] = {{49'992, true}, {49'993, false}};
  for (const Case& c : cases) {
    AlertRecord record = FullRecord();
    record.id = "size-" + std::to_string(c.text_size);
    record.description.clear();
    // The description is cleared first so the base text size can be measured, then filled with 'd'
    // to reach the exact size.
    record.description.assign(c.text_size - AlertText(record, false).size(), 'd');
    ASSERT_EQ(AlertText(record, false).size(), c.text_size);
    std::string error;
    EXPECT_EQ(SaveAlert(store_, record, data_.path(), &error), c.saved) << c.text_size;
    if (c.saved) {
      AlertRecord back;
      EXPECT_TRUE(LoadAlertFile(store_, AlertFilePath(data_.path(), record.id), {}, &back, &error))
          << error;
    } else {
      EXPECT_EQ(error,
                "The notification Price <watch> was not saved: stored it would take 50000 "
                "bytes, and only 49999 bytes of a stored notification are read back.");
      EXPECT_FALSE(std::filesystem::exists(AlertFilePath(data_.path(), record.id)));
    }
  }

  // An exported file just under the limit grows when stored (its id comes
  // back): the import is refused and nothing is left in the data folder.
  AlertRecord big = FullRecord();
  big.description.clear();
  // The export is 49,980 bytes. Storing it adds an id line of 48 characters (a tab, "<id>", 36
  // characters, "</id>" and CR LF), which already passes 49,999 before padding.
  big.description.assign(49'980 - AlertText(big, true).size(), 'd');
  const std::string exported = AlertText(big, true);
  ASSERT_LE(exported.size(), 49'999u);
  test::WriteWhole(temp_.File("big.vlm"), exported);
  AlertRecord imported;
  std::string error;
  // The options {true, true} mark an import that runs no wizard and shows no message, as
  // ImportWizardAndMessage checks.
  ASSERT_TRUE(LoadAlertFile(store_, temp_.File("big.vlm"), {true, true}, &imported, &error))
      << error;
  // The import itself loads; it is the save that is refused, leaving nothing in the data folder.
  EXPECT_FALSE(SaveAlert(store_, imported, data_.path(), &error));
  EXPECT_EQ(error.rfind("The notification Price <watch> was not saved: stored it would take ", 0),
            0u)
      << error;
  EXPECT_FALSE(std::filesystem::exists(AlertFilePath(data_.path(), imported.id)));
}

TEST_F(AlertFileTest, ImportsPlainOrEnciphered) {
  const std::string exported = AlertText(FullRecord(), true);
  test::WriteWhole(temp_.File("plain.vlm"), exported);
  // Import files may be plain or enciphered with ImportContext; both must load to the same record
  // with a new id.
  test::WriteWhole(temp_.File("ciphered.vlm"), Encipher(ImportContext(), exported));
  for (const char* name : {"plain.vlm", "ciphered.vlm"}) {
    AlertRecord r;
    std::string error;
    ASSERT_TRUE(LoadAlertFile(store_, temp_.File(name), {true, true}, &r, &error)) << name << error;
    EXPECT_EQ(r.name, "Price <watch>");
    EXPECT_NE(r.id, FullRecord().id);
  }
}

TEST_F(AlertFileTest, ImportWizardAndMessage) {
  int shown = 0;
  store_.show_message = [&](const std::string& caption, const std::string& text) {
    EXPECT_EQ(caption, "Velmorant");
    EXPECT_EQ(text, "Successfully loaded the alerter!");
    ++shown;
  };
  // A wizard that returns false cancels a non-quiet import with the error "Wizard cancelled!".
  store_.run_wizard = [](std::string*) { return false; };
  AlertRecord r;
  std::string error;
  EXPECT_FALSE(LoadAlertText(store_, Minimal(""), {true, false}, &r, &error));
  EXPECT_EQ(error, "Wizard cancelled!");
  // Quiet imports run no wizard and show nothing.
  EXPECT_TRUE(LoadAlertText(store_, Minimal(""), {true, true}, &r, &error));
  // The wizard may edit the text before it is parsed; here it renames the notification.
  store_.run_wizard = [](std::string* text) {
    ReplaceAll(text, "<name>n</name>", "<name>from wizard</name>");
    return true;
  };
  EXPECT_TRUE(LoadAlertText(store_, Minimal(""), {true, false}, &r, &error));
  EXPECT_EQ(r.name, "from wizard");
  // The message appears once, for the one non-quiet import that succeeded; the cancelled and quiet
  // loads show nothing.
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace vlm
