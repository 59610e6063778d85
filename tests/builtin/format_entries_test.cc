// The built-in formatters and the multi-level web reader as the program
// uses them: through the registry's calls into the built-in module, and in
// whole runs of the engine that end at the example sender plug-in.
#include <gtest/gtest.h>

#include <string>

#include "builtin/builtin_table.h"
#include "engine/engine.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/level_url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

// Path the built-in module is given; the registry loads the built-ins from it.
constexpr char kProgram[] = "/usr/lib/velmorant/velmorant";
constexpr char kAdvFormatKey[] = "9D218374-0EDB-4bea-9A1D-6BA0C2940290";
constexpr char kXslFormatKey[] = "89F7FF57-76C9-4a5e-A181-D8C57C0C036B";
// Keys the fixture gives the two example plug-ins when it registers them.
constexpr char kExampleSource[] = "example-source";
constexpr char kExampleSender[] = "example-sender";

// One format item that picks the price value, so <price>7</price> formats to 7.
constexpr char kPriceGroup[] =
    "<format_group><format_item><info>price</info><type>2</type></format_item></format_group>";
// Outputs each v element as text in brackets, so <r><v>1</v><v>2</v></r> gives [1][2].
constexpr char kListStyle[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"text\"/>"
    "<xsl:template match=\"/\"><xsl:for-each select=\"//v\">[<xsl:value-of select=\".\"/>]"
    "</xsl:for-each></xsl:template></xsl:stylesheet>";

// Builds a message-builder configuration: the escaped template in msg, with rep 0.
std::string MsgBld(const std::string& tmpl) {
  return "<msg>" + Escape(tmpl) + "</msg><rep>0</rep>";
}

class FormatEntriesTest : public ::testing::Test {
 protected:
  // The built-ins come from Load; the example source and sender are added afterwards by
  // registration.
  void SetUp() override {
    registry.Load();
    // The source entry names its Description and GetData entries; the sender entry names none.
    const std::string plugins = VELMORANT_EXAMPLE_PLUGINS;
    for (const std::string& entry :
         {"<Type>information</Type><UniqueId>"s + kExampleSource + "</UniqueId><Path>" + plugins +
              "/velmorant_example_source.so</Path><Description>DescriptionExampleSource"
              "</Description><GetData>GetDataExampleSource</GetData>",
          "<Type>send</Type><UniqueId>"s + kExampleSender + "</UniqueId><Path>" + plugins +
              "/velmorant_example_sender.so</Path>"}) {
      std::string key, error;
      // A failed ASSERT here ends SetUp, and the test body is then skipped.
      ASSERT_TRUE(registry.Register(entry, false, &key, &error)) << error;
    }
  }

  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule(kProgram)};
};

TEST_F(FormatEntriesTest, DescriptionsThroughTheRegistry) {
  struct Case {
    const char* key;
    std::string configuration;
    std::string description;
    std::string specific;
  };
  // The message builder and the message file give different generic and specific texts, the file's
  // specific text naming the configured path; the advanced and XSL formatters give one text for
  // both.
  const Case cases[] = {
      {kMessageBuilderKey, MsgBld("Price <p>"), Message(552), Message(560)},
      {kMessageFileKey, "<path>/tmp/m.txt</path>", Message(553), FormatMessage(557, "/tmp/m.txt")},
      {kAdvFormatKey, kPriceGroup, Message(688), Message(688)},
      {kXslFormatKey, kListStyle, Message(713), Message(713)},
      {kLevelUrlSourceKey, "<url_level><url>a</url></url_level>",
       "Gets the information from multiple web pages",
       "Gets the information from multiple web pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto record = registry.Find(c.key);
    ASSERT_NE(record, nullptr);
    std::string text, error;
    ASSERT_TRUE(record->Description(&text, &error)) << error;
    EXPECT_EQ(text, c.description);
    ASSERT_TRUE(record->SpecificDescription(c.configuration, &text, &error)) << error;
    EXPECT_EQ(text, c.specific);
  }
}

TEST_F(FormatEntriesTest, MessagesAndSizesAsTheHostReceivesThem) {
  const std::string file = dir.File("message.bin");
  test::WriteWhole(file, "file\0bytes"s);
  struct Case {
    const char* name;
    const char* key;
    std::string configuration;
    std::string data;
    bool ok;
    std::string output;  // the message, or the error text
  };
  // Texts a formatter builds end with a NUL byte counted in the size, e.g. Price: 12 USD plus NUL.
  // Data passed through and file bytes arrive exactly, embedded NULs included, and an empty result
  // has no NUL.
  const Case cases[] = {
      {"template", kMessageBuilderKey, MsgBld("Price: <price> USD"), "<price>12</price>", true,
       "Price: 12 USD\0"s},
      {"pass-through keeps the size", kMessageBuilderKey, MsgBld(""), "a\0b"s, true, "a\0b"s},
      {"no data, no template", kMessageBuilderKey, MsgBld(""), "", true, ""},
      {"the file's bytes as they are", kMessageFileKey, "<path>" + file + "</path>", "ignored",
       true, "file\0bytes"s},
      {"missing file", kMessageFileKey, "<path>" + dir.File("none") + "</path>", "", false,
       FormatMessage(602, dir.File("none").c_str())},
      {"advanced", kAdvFormatKey, kPriceGroup, "<price>7</price>", true, "7\0"s},
      {"advanced finds nothing", kAdvFormatKey, kPriceGroup, "none", false,
       FormatMessage(682, "price")},
      {"xsl", kXslFormatKey, kListStyle, "<r><v>1</v></r>", true, "[1]\0"s},
      {"xsl on no XML", kXslFormatKey, kListStyle, "plain", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginCallResult r = registry.Format(c.key, c.configuration, c.data);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    // Three outcomes: a success compares the output, a named error is compared in full, and an
    // empty expected error checks only the prefix.
    if (c.ok) {
      EXPECT_EQ(r.output, c.output);
    } else if (!c.output.empty()) {
      EXPECT_EQ(r.error, c.output);
    } else {
      EXPECT_EQ(r.error.rfind(FormatMessage(714, "the data, line 1: "), 0), 0u) << r.error;
    }
  }
}

TEST_F(FormatEntriesTest, EngineRunsSendWhatEachBuiltInFormatterAndTheLevelReaderMake) {
  std::string base;
  // /start returns a page whose a element holds the /news address, and /news holds the headline.
  test::HttpTestServer server([&base](const test::ReceivedRequest& request) {
    test::CannedResponse response;
    if (request.target == "/start") response.body = "<a>" + base + "/news</a>";
    if (request.target == "/news") response.body = "<h1>Rates are up</h1>";
    return response;
  });
  // The address is known only once the server runs, so base is filled after the server starts; the
  // handler reads it by reference.
  base = server.Url("");
  const std::string message_file = dir.File("message.txt");
  test::WriteWhole(message_file, "From the file");

  struct Case {
    const char* id;
    PluginSlot source;
    PluginSlot format;
    std::string sent;
  };
  // Wraps a text in the example source's configuration, so the source hands it to the formatter as
  // the data.
  const auto text = [](const std::string& t) {
    return PluginSlot{kExampleSource, "<text>" + Escape(t) + "</text>"};
  };
  // In the levels case, the first level fetches /start and the second picks the a element's text
  // with a format group, so the reader goes on to /news and the builder takes its h1.
  const Case cases[] = {
      {"msgbld",
       text("<price>12</price>"),
       {kMessageBuilderKey, MsgBld("Price: <price> USD")},
       "Price: 12 USD"},
      {"advformat", text("<price>12</price>"), {kAdvFormatKey, kPriceGroup}, "12"},
      {"xsl", text("<r><v>1</v><v>2</v></r>"), {kXslFormatKey, kListStyle}, "[1][2]"},
      {"msgfile",
       text("ignored"),
       {kMessageFileKey, "<path>" + message_file + "</path>"},
       "From the file"},
      {"levels",
       {kLevelUrlSourceKey,
        "<url_level><url>" + base +
            "/start</url></url_level><url_level><url>"
            "<format_group><format_item><info>a</info><type>2</type></format_item></format_group>"
            "</url></url_level>"},
       {kMessageBuilderKey, MsgBld("Headline: <h1>")},
       "Headline: Rates are up"},
  };

  test::TempDir data, logs;
  // Fixes the time inside every record's schedule window set below.
  test::FixedClock clock(test::At(2024, 7, 3, 10, 0, 0));
  EngineSettings settings;
  settings.data_folder = data.path();
  settings.log_folder = logs.path();
  settings.temp_folder = data.path();
  Engine engine(registry, RealDisk(), settings);
  std::vector<AlertRecord> records;
  for (const Case& c : cases) {
    AlertRecord r;
    r.id = c.id;
    r.name = c.id;
    r.information_source = c.source;
    r.format = c.format;
    // The example sender writes each message to its own file named after the id.
    r.send = {kExampleSender, "<path>" + dir.File(std::string(c.id) + ".out") + "</path>"};
    // Failures are reported through the do-nothing sender, so no notice leaves the test.
    r.fail_notice_config = {kNoneSenderKey, "none"};
    r.schedule.start = test::At(2024, 1, 1, 10, 0, 0);
    r.schedule.end = test::At(2030, 1, 1, 23, 0, 0);
    records.push_back(r);
  }
  // All records go through one RunNow call; results come back in record order, which the loop
  // below relies on.
  const std::vector<RunResult> results = engine.RunNow(records, 2);
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(results[i].outcome, RunOutcome::kSent) << results[i].run_log;
    // The sent file holds the message followed by a newline, with no trailing NUL.
    EXPECT_EQ(test::ReadWhole(dir.File(std::string(c.id) + ".out")), c.sent + "\n");
  }
}

}  // namespace
}  // namespace vlm
