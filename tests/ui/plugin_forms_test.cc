/*
 * Tests the built-in plug-in forms by rendering each one, turning the HTML into the fields a
 * browser would post, and giving those back to the form's read. Submit walks the tags with
 * Attributes and DecodeEntities. It follows browser rules for checkboxes, number inputs, selects,
 * datalists and line breaks, and it also gathers controls and label targets so names, ids and
 * labels can be checked. The cases cover round trips of stored configurations, defaults for new
 * settings, refusal messages, keep-anyway questions, editing the OR list, line-break preservation
 * and the SMS carrier list.
 */
#include "ui/plugin_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builtin/builtin_table.h"
#include "content/conditions.h"
#include "content/formatters.h"
#include "delivery/run_open_post.h"
#include "delivery/senders.h"
#include "history/change_message.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/file_source.h"
#include "plugins/level_url_source.h"
#include "plugins/url_source.h"
#include "test_support.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// ---- What a browser makes of the rendered fields.

struct Control {
  std::string tag;   // input, select, textarea
  std::string type;  // of an input
  std::string name;
  std::string id;
};

struct Parsed {
  FormValues submitted;  // as a browser posts them
  std::vector<Control> controls;
  // ids named by a label's for attribute; every visible control's id must be among them.
  std::set<std::string> label_targets;
};

// Turns &amp;, &lt;, &gt;, &quot; and decimal &#N; references into characters. An unknown entity
// adds a test failure. An & with no later ; also fails, and the rest of the text is returned as it
// stands.
std::string DecodeEntities(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    EXPECT_NE(end, std::string::npos) << "bare & in " << text;
    if (end == std::string::npos) return out + text.substr(i);
    const std::string entity = text.substr(i + 1, end - i - 1);
    static const std::map<std::string, char> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}};
    if (named.count(entity) != 0) {
      out += named.at(entity);
    } else if (entity.size() > 1 && entity[0] == '#') {
      // Decimal references only, e.g. &#39; gives the apostrophe.
      out += static_cast<char>(std::stoi(entity.substr(1)));
    } else {
      ADD_FAILURE() << "unknown entity " << entity;
    }
    i = end;
  }
  return out;
}

// Tag name and attributes of the tag that starts at `at` (just after "<").
std::map<std::string, std::string> Attributes(const std::string& html, size_t at, size_t* end) {
  // The tag name goes under the empty key, e.g. "/select" for a closing tag. An attribute without
  // = gets an empty value, so callers test for it with count.
  std::map<std::string, std::string> attributes;
  size_t i = at;
  while (i < html.size() && html[i] != ' ' && html[i] != '>') ++i;
  attributes[""] = html.substr(at, i - at);
  while (i < html.size() && html[i] != '>') {
    if (html[i] == ' ') {
      ++i;
      continue;
    }
    const size_t name_start = i;
    while (i < html.size() && html[i] != '=' && html[i] != ' ' && html[i] != '>') ++i;
    const std::string name = html.substr(name_start, i - name_start);
    std::string value;
    if (html[i] == '=') {
      // Values must be double-quoted and run to the next quote, since quotes inside a value are
      // expected as entities.
      EXPECT_EQ(html[i + 1], '"') << "unquoted attribute " << name;
      const size_t close = html.find('"', i + 2);
      value = DecodeEntities(html.substr(i + 2, close - i - 2));
      i = close + 1;
    }
    attributes[name] = value;
  }
  *end = i;
  return attributes;
}

std::string WithoutLineBreaks(std::string text) {
  // Single-line inputs drop line breaks from their value, as browsers do.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

bool IsNumber(const std::string& text) {
  // True only when stod uses up the whole text: "12" passes, "12x" and "" do not. A number input
  // with anything else posts an empty value.
  if (text.empty()) return false;
  size_t used = 0;
  try {
    std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// Line breaks leave a form as CR LF, whatever they were.
std::string AsPosted(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      out += "\r\n";
      // A CR LF pair is one break, so "a\r\nb", "a\nb" and "a\rb" all become "a\r\nb".
      if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

Parsed Submit(std::string html) {
  // The parser sees every CR LF and CR as LF.
  ReplaceAll(&html, "\r\n", "\n");
  std::replace(html.begin(), html.end(), '\r', '\n');
  Parsed parsed;
  auto post = [&](const std::string& name, const std::string& value) {
    parsed.submitted.emplace(name, AsPosted(value));
  };
  std::string select_name;
  std::vector<std::pair<std::string, bool>> options;  // value, selected
  bool in_datalist = false;
  // Each tag is read in order. at is moved to the tag's end, so the next search for < starts past
  // it.
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at)) {
    size_t end = 0;
    auto a = Attributes(html, at + 1, &end);
    const std::string tag = a[""];
    at = end;
    // Label targets are collected for the id check.
    if (tag == "label" && a.count("for") != 0) parsed.label_targets.insert(a["for"]);
    // Options inside a datalist are suggestions, not choices of a select, so they are skipped
    // below.
    if (tag == "datalist") in_datalist = true;
    if (tag == "/datalist") in_datalist = false;
    if (tag == "input") {
      // An input without a type is a text input.
      const std::string type = a.count("type") != 0 ? a["type"] : "text";
      parsed.controls.push_back({tag, type, a["name"], a["id"]});
      // Disabled controls are listed for the name checks but post nothing.
      if (a.count("disabled") != 0) continue;
      if (type == "checkbox" || type == "radio") {
        // An unticked box posts nothing; a ticked one without a value posts "on".
        if (a.count("checked") != 0) post(a["name"], a.count("value") != 0 ? a["value"] : "on");
      } else if (type == "number") {
        post(a["name"], IsNumber(a["value"]) ? a["value"] : "");
      } else if (type == "hidden") {
        // Hidden values keep their line breaks, while the text-like inputs below lose them.
        post(a["name"], a["value"]);
      } else {
        post(a["name"], WithoutLineBreaks(a["value"]));
      }
    } else if (tag == "textarea") {
      parsed.controls.push_back({tag, "", a["name"], a["id"]});
      const size_t close = html.find("</textarea>", end);
      // The text starts after the opening tag's >. One leading line break is dropped, as HTML
      // parsing does, and entities are decoded because the content is escaped text.
      std::string text = html.substr(end + 1, close - end - 1);
      if (!text.empty() && text[0] == '\n') text.erase(0, 1);
      post(a["name"], DecodeEntities(text));
      // The search resumes at </textarea>, so markup-like text inside the area is never taken for
      // a tag.
      at = close;
    } else if (tag == "select") {
      parsed.controls.push_back({tag, "", a["name"], a["id"]});
      select_name = a["name"];
      options.clear();
    } else if (tag == "option" && !in_datalist) {
      options.emplace_back(a["value"], a.count("selected") != 0);
    } else if (tag == "/select") {
      // A select posts its last selected option, or its first option when none is selected. A
      // select without options posts nothing.
      std::string chosen = options.empty() ? "" : options.front().first;
      for (const auto& [value, selected] : options) {
        if (selected) chosen = value;
      }
      if (!options.empty()) post(select_name, chosen);
    }
  }
  return parsed;
}

void Set(FormValues* fields, const std::string& name, const std::string& value) {
  // Erasing first leaves the field with just the new value.
  fields->erase(name);
  fields->emplace(name, value);
}

const PluginForm& Form(const char* key) {
  const PluginForm* form = FindPluginForm(key);
  EXPECT_NE(form, nullptr) << key;
  static const PluginForm none{};
  // A missing form is a recorded failure; a default-constructed form is returned in its place so a
  // reference can still be given.
  return form != nullptr ? *form : none;
}

// ---- Fixtures shared by the cases.

constexpr char kFormatGroup[] =
    "<format_group><format_item><info>price</info><type>2</type></format_item></format_group>";
constexpr char kStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "  <xsl:output method=\"text\"/>\n"
    "  <xsl:template match=\"/\"><xsl:value-of select=\"//v\"/></xsl:template>\n"
    "</xsl:stylesheet>";

class PluginFormsTest : public ::testing::Test {
 protected:
  // The data file must exist, so file-based settings pass the forms' existence checks without
  // asking to keep a missing path.
  void SetUp() override { test::WriteWhole(data_file_, "data"); }

  test::TempDir dir_;
  const std::string data_file_ = dir_.File("data.txt");
  PluginFormContext context_;
};

// Every key that has a form. kNoneSourceKey is left out because it has no form.
const char* const kFormKeys[] = {
    kWebPageSourceKey,  kFileSourceKey,   kLevelUrlSourceKey, kMessageBuilderKey, kMessageFileKey,
    kAdvancedFormatKey, kXslFormatKey,    kMailSenderKey,     kSmsSenderKey,      kSendRunKey,
    kSendOpenKey,       kSendOpenWebKey,  kSendPostKey,       kTestOrKey,         kTestRegExpKey,
    kTestRunKey,        kChangeFormatKey,
};

TEST_F(PluginFormsTest, EveryBuiltInFormIsFoundUnderItsPluginsKey) {
  for (const char* key : kFormKeys) {
    const PluginForm& form = Form(key);
    EXPECT_NE(std::string(form.title), "") << key;
    // Each key must also appear as a UniqueId in the built-in list, so form keys and plug-in keys
    // agree.
    EXPECT_NE(BuiltinList().find(std::string("<UniqueId>") + key + "</UniqueId>"),
              std::string::npos)
        << key << " is not a built-in plug-in";
  }
  EXPECT_EQ(FindPluginForm(kNoneSourceKey), nullptr);  // nothing to set
  EXPECT_EQ(Form(kTestOrKey).title, std::string(Message(kTestOrDialogTitle)));
}

TEST_F(PluginFormsTest, FieldsHaveUniqueNamesAndLabelsTiedToThem) {
  for (const char* key : kFormKeys) {
    // An empty configuration and one the form cannot parse must both render a usable form.
    for (const std::string& configuration : {std::string(), std::string("x")}) {
      const Parsed parsed = Submit(Form(key).render(configuration, context_));
      std::set<std::string> names, ids;
      for (const Control& control : parsed.controls) {
        // Radio buttons of a group share one name; every other control needs a name of its own.
        if (control.type != "radio") {
          EXPECT_TRUE(names.insert(control.name).second) << key << ": " << control.name;
        }
        // Hidden fields need no id or label. Any other control needs a unique id named by exactly
        // one label.
        if (control.type == "hidden") continue;
        EXPECT_TRUE(ids.insert(control.id).second) << key << ": " << control.id;
        EXPECT_EQ(parsed.label_targets.count(control.id), 1u) << key << ": " << control.id;
      }
      EXPECT_FALSE(parsed.controls.empty()) << key;
    }
  }
}

TEST_F(PluginFormsTest, StoredConfigurationsComeBackUnchanged) {
  // Markup, quotes, ampersands and CR LF in values check both that rendering escapes them and that
  // reading gives the same text back.
  UrlSourceConfig post_url{"https://example.com/q?a=1&b=%3Cscript%3E", "<script>alert(1)</script>",
                           "p\"w'<>&", 2, "a=1&b=<2>\r\nc=3"};
  Condition plugin_test{kConditionPlugin, kTestRegExpKey, "succ(ess)?\r\n<script>",
                        "Tests for the existence of regular expression: succ", false};
  const std::vector<Condition> or_list = {
      {kConditionKeyword, "", "abc <script>", "", false},
      {kConditionEqual, "price", "12", "", true},
      {kConditionChanged, "<b>,</b>", "", "", false},
      {kConditionKeyword, std::string(kFormatGroup) + "\n", "x", "", false},
      plugin_test,
  };
  struct Case {
    const char* key;
    std::string configuration;
  };
  const Case cases[] = {
      {kWebPageSourceKey, WriteUrlSourceConfig({"http://example.com/", "", "", 0, ""})},
      {kWebPageSourceKey, WriteUrlSourceConfig(post_url)},
      {kFileSourceKey, WriteFileSourceConfig({data_file_, "", "", 5, true, false})},
      {kFileSourceKey,
       WriteFileSourceConfig({data_file_, "/bin/sh", "-c \"echo <script>\"", 12, false, false})},
      {kLevelUrlSourceKey,
       "<url_level><url>http://a.example/</url></url_level>\n"
       "<url_level depth=\"2\"><url><format_group>x</format_group></url>"
       "<append>&lt;</append></url_level>\n"},
      {kLevelUrlSourceKey, "<url_level>\r\n<url>http://a.example/</url>\r\n</url_level>"},
      {kMessageBuilderKey, WriteMessageBuilderConfig({"Price: <price> USD\r\n<From: =\r\n>", 3})},
      {kMessageBuilderKey, WriteMessageBuilderConfig({"", 0})},
      {kMessageBuilderKey, WriteMessageBuilderConfig({"<a>;", 1})},
      {kMessageFileKey, WriteFileSourceConfig({data_file_, "", "", 5, false, true})},
      {kAdvancedFormatKey, kFormatGroup},
      {kXslFormatKey, kStylesheet},
      {kChangeFormatKey, WriteChangeFormatConfig({"<b>{{name}}</b>\r\n{{changes}}", true, false})},
      {kChangeFormatKey, WriteChangeFormatConfig({"", false, true})},
      {kMailSenderKey, WriteMailConfig({"a@example.com; b@example.org", "", "", "Price <script>",
                                        "me", "pw", "smtp.example.com", true})},
      {kMailSenderKey,
       WriteMailConfig({"a@example.com", "c@example.com", "d@example.com", "", "", "", "", false})},
      {kSmsSenderKey, WriteSmsConfig({"5551234567", "vtext.com", "", "", 110, 3})},
      {kSmsSenderKey, WriteSmsConfig({"15551234567", "sms.example.net", "u<", "p", 160, 1})},
      {kSendRunKey, WriteRunConfig({"/bin/sh", "-c 'echo <script>'", data_file_, true, true})},
      {kSendRunKey, WriteRunConfig({"/bin/sh", "", "", false, false})},
      {kSendOpenKey, WriteOpenConfig({"/home/me/report <1>.pdf", true})},
      {kSendOpenWebKey, WriteOpenConfig({"http://example.com/page?a=1&b=2", false})},
      {kSendPostKey, WriteUrlSourceConfig(post_url)},
      {kTestOrKey, WriteTestOrConfig({or_list, "history-1"})},
      {kTestRegExpKey, "Success|<script>"},
      {kTestRunKey, WriteRunConfig({"/bin/sh", "-c 'exit 0'", "", false, false})},
  };
  for (const Case& c : cases) {
    const PluginForm& form = Form(c.key);
    const std::string html = form.render(c.configuration, context_);
    // Markup from a configuration must appear escaped, never as a live tag.
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    const Parsed parsed = Submit(html);
    std::string configuration, message;
    EXPECT_TRUE(form.read(parsed.submitted, context_, &configuration, &message))
        << c.key << ": " << message;
    // The read configuration must equal the stored text byte for byte, line breaks included.
    EXPECT_EQ(configuration, c.configuration) << c.key;
  }
}

TEST_F(PluginFormsTest, NewSettingsNeedOnlyTheirMainField) {
  struct Case {
    const char* key;
    const char* field;
    const char* value;
    std::string configuration;
  };
  const Case cases[] = {
      {kWebPageSourceKey, "url_address", "example.com/news",
       WriteUrlSourceConfig({"http://example.com/news", "", "", 0, ""})},
      {kMessageFileKey, "file_path", data_file_.c_str(),
       WriteFileSourceConfig({data_file_, "", "", 5, false, true})},
      {kSendOpenWebKey, "open_path", "example.com\\page",
       WriteOpenConfig({"http://example.com/page", false})},
      {kTestRegExpKey, "regexp_expression", "Success", "Success"},
  };
  for (const Case& c : cases) {
    const PluginForm& form = Form(c.key);
    FormValues fields = Submit(form.render("", context_)).submitted;
    Set(&fields, c.field, c.value);
    std::string configuration, message;
    EXPECT_TRUE(form.read(fields, context_, &configuration, &message)) << c.key << ": " << message;
    EXPECT_EQ(configuration, c.configuration) << c.key;
  }
}

TEST_F(PluginFormsTest, RefusalsGiveTheDialogsMessages) {
  struct Case {
    const char* key;
    std::string configuration;  // rendered, then the fields below are changed
    std::vector<std::pair<std::string, std::string>> changes;
    std::string message;
  };
  const std::string url = WriteUrlSourceConfig({"http://example.com/", "", "", 0, ""});
  const std::string file = WriteFileSourceConfig({data_file_, "", "", 5, false, false});
  const std::string run = WriteRunConfig({"/bin/sh", "", "", false, false});
  const std::string mail = WriteMailConfig({"a@example.com", "", "", "", "", "", "", false});
  const std::string sms = WriteSmsConfig({"5551234567", "vtext.com", "", "", 110, 3});
  const std::string or_list =
      WriteTestOrConfig({{{kConditionKeyword, "", "abc", "", false}}, "history-1"});
  // Each case starts from a valid setting and changes fields so one check fails. Examples are a
  // nine-digit phone number, 70000 messages per alert against the 0 to 65535 range, or "x" for
  // times, which is reported as out of range and not as a parse error.
  const Case cases[] = {
      {kWebPageSourceKey, url, {{"url_address", ""}}, Message(103)},
      {kWebPageSourceKey, url, {{"url_address", "http://"}}, Message(175)},
      {kSendPostKey, url, {{"url_address", ""}}, Message(103)},
      {kFileSourceKey, file, {{"file_path", ""}}, Message(msg::kFilePathMissing)},
      {kFileSourceKey, file, {{"file_run", "1"}, {"file_app", ""}}, Message(msg::kAppPathMissing)},
      {kFileSourceKey,
       file,
       {{"file_run", "1"}, {"file_app", "/bin/sh"}, {"file_wait", "-1"}},
       FormatMessage(msg::kUiNumberOutOfRange, 0L, 86400L, "Wait")},
      {kMessageFileKey, file, {{"file_path", ""}}, Message(msg::kFilePathMissing)},
      {kLevelUrlSourceKey,
       "<url_level><url>http://a/</url></url_level>",
       {{"level_text", "x"}},
       FormatMessage(2664, Message(2663))},
      {kLevelUrlSourceKey,
       "",
       {{"level_text", "<url_level><user>u</user></url_level>"}},
       FormatMessage(2664, Message(2662))},
      {kMessageBuilderKey, "", {{"msg_mode", "format"}, {"msg_template", ""}}, Message(131)},
      {kMessageBuilderKey,
       "",
       {{"msg_mode", "format"}, {"msg_template", "<a>"}, {"msg_repeat", "1"}, {"msg_times", "x"}},
       FormatMessage(msg::kUiNumberOutOfRange, 0L, 2147483647L, "Times")},
      {kAdvancedFormatKey,
       kFormatGroup,
       {{"adv_text", "no groups"}},
       FormatMessage(685, Message(687))},
      {kMailSenderKey, mail, {{"mail_to", ""}}, Message(kMailRecheckAddresses)},
      {kMailSenderKey, mail, {{"mail_to", "not an address"}}, Message(kMailRecheckAddresses)},
      {kMailSenderKey, mail, {{"mail_cc", "bad"}}, Message(kMailRecheckAddresses)},
      {kSmsSenderKey, sms, {{"sms_phone", "555123456"}}, Message(kSmsPhoneInvalid)},
      {kSmsSenderKey, sms, {{"sms_gateway", ""}}, Message(kSmsGatewayInvalid)},
      {kSmsSenderKey,
       sms,
       {{"sms_max_sms", "70000"}},
       FormatMessage(msg::kUiNumberOutOfRange, 0L, 65535L, "Messages per alert")},
      {kSendRunKey, run, {{"run_application", ""}}, Message(647)},
      {kSendRunKey,
       run,
       {{"run_save", "1"}, {"run_save_into", ""}},
       Message(msg::kFilePathMissing)},
      {kTestRunKey, run, {{"run_application", ""}}, Message(647)},
      {kSendOpenKey,
       WriteOpenConfig({"/a", false}),
       {{"open_path", ""}},
       Message(msg::kFilePathMissing)},
      {kSendOpenWebKey,
       WriteOpenConfig({"http://a/", false}),
       {{"open_path", ""}},
       Message(msg::kFilePathMissing)},
      {kTestRegExpKey, "a", {{"regexp_expression", ""}}, Message(693)},
      // The OR list checks each row as the dialog checks a test being added.
      {kTestOrKey, or_list, {{"or_type_2", "1"}}, Message(116)},
      {kTestOrKey, or_list, {{"or_type_2", "8"}, {"or_value_2", "5"}}, Message(117)},
      {kTestOrKey, or_list, {{"or_type_2", "1"}, {"or_value_2", "abc"}}, Message(129)},
  };
  for (const Case& c : cases) {
    const PluginForm& form = Form(c.key);
    FormValues fields = Submit(form.render(c.configuration, context_)).submitted;
    for (const auto& [name, value] : c.changes) Set(&fields, name, value);
    std::string configuration, message;
    EXPECT_FALSE(form.read(fields, context_, &configuration, &message)) << c.key;
    EXPECT_EQ(message, c.message) << c.key;
  }
}

TEST_F(PluginFormsTest, ARefusedFormCanBeShownAgainWithWhatWasTyped) {
  const PluginForm& form = Form(kMailSenderKey);
  FormValues fields = Submit(form.render("", context_)).submitted;
  Set(&fields, "mail_to", "not an address");
  Set(&fields, "mail_subject", "Prices");
  std::string configuration, message;
  // A refused read still fills the configuration with what was typed, so the page can render it
  // again.
  ASSERT_FALSE(form.read(fields, context_, &configuration, &message));
  const FormValues again = Submit(form.render(configuration, context_)).submitted;
  EXPECT_EQ(again.find("mail_to")->second, "not an address");
  EXPECT_EQ(again.find("mail_subject")->second, "Prices");
}

TEST_F(PluginFormsTest, SettingsThatCannotBeFoundAreKeptOnlyWhenTheUserSaysSo) {
  const std::string missing = dir_.File("not-yet.txt");
  struct Case {
    const char* key;
    std::vector<std::pair<std::string, std::string>> changes;
    std::string question;
    const char* keep;
  };
  const Case cases[] = {
      {kFileSourceKey, {{"file_path", missing}}, Message(msg::kDataFileNotFound), "file_keep"},
      {kFileSourceKey,
       {{"file_path", data_file_}, {"file_run", "1"}, {"file_app", missing}},
       FormatMessage(msg::kAppNotFound, missing.c_str()),
       "file_keep"},
      {kSendRunKey,
       {{"run_application", missing}},
       FormatMessage(msg::kAppNotFound, missing.c_str()),
       "run_keep"},
  };
  for (const Case& c : cases) {
    const PluginForm& form = Form(c.key);
    FormValues fields = Submit(form.render("", context_)).submitted;
    for (const auto& [name, value] : c.changes) Set(&fields, name, value);
    std::string asked, message;
    // The first read refuses and asks the question instead of saving.
    ASSERT_FALSE(form.read(fields, context_, &asked, &message)) << c.key;
    EXPECT_EQ(message, c.question) << c.key;

    // Shown again with what was typed, the form asks the question itself.
    const std::string html = form.render(asked, context_);
    EXPECT_NE(html.find(c.question), std::string::npos) << html;
    // The rendered page leaves the keep box unticked, so posting it unchanged is refused again.
    EXPECT_FALSE(form.read(Submit(html).submitted, context_, &asked, &message)) << "not ticked";

    // The box is there from the start, so the answer does not depend on
    // the page showing the typed setting again.
    Set(&fields, c.keep, "1");
    std::string kept;
    EXPECT_TRUE(form.read(fields, context_, &kept, &message)) << message;
    // With the box ticked, the same setting is saved that the question was asked about.
    EXPECT_EQ(kept, asked) << c.key;
  }
}

TEST_F(PluginFormsTest, TheOrListAddsAndRemovesTests) {
  const PluginForm& form = Form(kTestOrKey);
  const std::string start = WriteTestOrConfig(
      {{{kConditionKeyword, "", "abc", "", false}, {kConditionChanged, "price", "", "", false}},
       "history-1"});
  FormValues fields = Submit(form.render(start, context_)).submitted;
  // Rows are numbered from 1, so removing row 1 drops the first condition. Rows 3 and 4 are new
  // rows after the existing two: type 32 reads back as kConditionGreater with or_not_3 setting its
  // last field, and a "plugin:" type picks a plug-in test.
  Set(&fields, "or_remove_1", "1");
  Set(&fields, "or_type_3", "32");
  Set(&fields, "or_tag_3", "price");
  Set(&fields, "or_value_3", "10");
  Set(&fields, "or_not_3", "1");
  Set(&fields, "or_type_4", std::string("plugin:") + kTestRegExpKey);
  Set(&fields, "or_value_4", "Success");
  std::string configuration, message;
  ASSERT_TRUE(form.read(fields, context_, &configuration, &message)) << message;
  const TestOrConfig read = ReadTestOrConfig(configuration);
  EXPECT_EQ(read.history, "history-1");
  ASSERT_EQ(read.conditions.size(), 3u);
  // The second old condition comes first now that the first one is gone.
  EXPECT_EQ(read.conditions[0], (Condition{kConditionChanged, "price", "", "", false}));
  EXPECT_EQ(read.conditions[1], (Condition{kConditionGreater, "price", "10", "", true}));
  EXPECT_EQ(read.conditions[2].type, kConditionPlugin);
  EXPECT_EQ(read.conditions[2].tag, kTestRegExpKey);
  EXPECT_EQ(read.conditions[2].value, "Success");

  // The rows of the list come back numbered as the dialog numbers them.
  const std::string html = form.render(configuration, context_);
  EXPECT_NE(html.find("2- Test the data enclosed between"), std::string::npos) << html;
}

TEST_F(PluginFormsTest, LineBreaksComeBackAsTheyWere) {
  // Text areas post CR LF; a text that had LF alone keeps LF, one typed
  // anew gets the CR LF a browser sends.
  const PluginForm& form = Form(kAdvancedFormatKey);
  const std::string lf =
      "<format_group>\n<format_item><info>a</info><type>2</type></format_item>"
      "\n</format_group>";
  std::string configuration, message;
  ASSERT_TRUE(
      form.read(Submit(form.render(lf, context_)).submitted, context_, &configuration, &message));
  EXPECT_EQ(configuration, lf);

  FormValues typed = Submit(form.render("", context_)).submitted;
  std::string crlf = lf;
  ReplaceAll(&crlf, "\n", "\r\n");
  Set(&typed, "adv_text", crlf);
  ASSERT_TRUE(form.read(typed, context_, &configuration, &message)) << message;
  EXPECT_EQ(configuration, crlf);
}

TEST_F(PluginFormsTest, SmsFormOffersTheCarriers) {
  // One carrier per line, with name and gateway split by a tab; the line without a tab is left
  // out.
  test::WriteWhole(dir_.File("smslist.dat"), "Example Mobile\tsms.example.net\r\nbroken line\r\n");
  WebUiHost host;
  host.folders.base = dir_.path();
  // The carriers are read from smslist.dat in the host's base folder, so this form needs a context
  // with a host.
  const PluginFormContext context{&host, "token"};
  const std::string html = Form(kSmsSenderKey).render("", context);
  EXPECT_NE(html.find("<option value=\"sms.example.net\">Example Mobile</option>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("broken"), std::string::npos);
  // The prompt to pick a carrier is shown with the list.
  EXPECT_NE(html.find(Message(kSmsPickCarrier)), std::string::npos);
}

}  // namespace
}  // namespace vlm
