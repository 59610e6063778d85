/*
 * Produces the two halves of the program's own module: a text list of registration entries built
 * from kRows, and a name-to-function table joined from every area's exports. The registry receives
 * both through BuiltinModule. It reads the list to learn each built-in plug-in's entry-point
 * names, then resolves those names through FindBuiltinEntry. The list and the table are
 * function-local statics, so each is built on first use and then shared.
 */
#include "builtin/builtin_table.h"

#include <vector>

#include "builtin/builtin_parts.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"

namespace vlm {
namespace {

struct BuiltinRow {
  const char* type;
  const char* key;
  const char* suffix;     // of Description, SpecificDescription, ShowProperty, Wizard
  const char* operation;  // GetData, Test, Format or Send
  const char* entry;      // the function implementing it
  // An empty cleanup still writes a Cleanup tag, with nothing between its markers.
  const char* cleanup;    // empty: none
};

constexpr BuiltinRow kRows[] = {
    {"information", kNoneSourceKey, "None", "GetData", "GetDataNone", ""},
    {"format", kNoneFormatKey, "None", "Format", "FormatNone", ""},
    {"send", kNoneSenderKey, "None", "Send", "SendNone", ""},
    {"information", kWebPageSourceKey, "Url", "GetData", "GetDataUrl", ""},
    {"information", kLevelUrlSourceKey, "LevelUrl", "GetData", "GetDataLevelUrl", ""},
    {"information", kFileSourceKey, "File", "GetData", "GetDataFile", "CleanupGetFile"},
    {"test", kTestOrKey, "TestOr", "Test", "TestOr", "CleanupTestOr"},
    {"test", kTestRegExpKey, "TestRegExp", "Test", "TestRegExp", ""},
    {"test", kTestRunKey, "TestRun", "Test", "TestRun", "CleanupTestRun"},
    {"format", kMessageBuilderKey, "MsgBld", "Format", "FormatMsgBld", ""},
    {"format", kXslFormatKey, "XSLFormat", "Format", "FormatXSLFormat", ""},
    {"format", kAdvancedFormatKey, "AdvFormat", "Format", "FormatAdvFormat", ""},
    {"format", kMessageFileKey, "MsgFile", "Format", "FormatMsgFile", "CleanupGetFile"},
    {"format", kChangeFormatKey, "ChangeFormat", "Format", "FormatChangeFormat", ""},
    {"send", kMailSenderKey, "SendMail", "Send", "SendMail", ""},
    {"send", kPopupSenderKey, "SendPop", "Send", "SendPop", ""},
    {"send", kSendMultiKey, "SendMulti", "Send", "SendMulti", "CleanupSendMulti"},
    {"send", kSendRunKey, "SendRun", "Send", "SendRun", "CleanupSendRun"},
    {"send", kSendOpenKey, "SendOpen", "Send", "SendOpen", ""},
    // Opening a web page is opening a file with the browser: the same entry.
    {"send", kSendOpenWebKey, "SendOpenWeb", "Send", "SendOpen", ""},
    {"send", kSendPostKey, "SendPost", "Send", "SendPost", ""},
    {"send", kSmsSenderKey, "SendSMS", "Send", "SendSMS", ""},
    {"send", kSendNtfyKey, "SendNtfy", "Send", "SendNtfy", ""},
    {"send", kSendGotifyKey, "SendGotify", "Send", "SendGotify", ""},
    {"send", kSendTelegramKey, "SendTelegram", "Send", "SendTelegram", ""},
    {"send", kSendDiscordKey, "SendDiscord", "Send", "SendDiscord", ""},
    {"send", kSendSlackKey, "SendSlack", "Send", "SendSlack", ""},
    {"send", kSendMatrixKey, "SendMatrix", "Send", "SendMatrix", ""},
    {"send", kSendPushoverKey, "SendPushover", "Send", "SendPushover", ""},
    {"send", kSendWebhookKey, "SendWebhook", "Send", "SendWebhook", ""},
    {"send", kSendNotifyAddressKey, "SendNotifyUrls", "Send", "SendNotifyUrls", ""},
};

// Every block carries all four operation tags in this order; only the one equal to the row's
// operation gets a function name.
constexpr const char* kPipelineOps[] = {"GetData", "Test", "Format", "Send"};

// Writes one tab-indented line closed with CR LF: for tag "Type" and value "send" it appends
// "\t<Type>send</Type>\r\n". The value is copied as it is.
void AppendTag(std::string* out, std::string_view tag, std::string_view value) {
  *out += "\t<";
  *out += tag;
  *out += '>';
  *out += value;
  *out += "</";
  *out += tag;
  *out += ">\r\n";
}

std::string BuildList() {
  std::string list;
  for (const BuiltinRow& row : kRows) {
    list += "<Dll_Entry>\r\n";
    AppendTag(&list, "Type", row.type);
    AppendTag(&list, "UniqueId", row.key);
    AppendTag(&list, "Path", "VELMORANT");
    // Each description or dialog entry name is the tag followed by the row's suffix: suffix "File"
    // gives DescriptionFile, SpecificDescriptionFile, ShowPropertyFile and WizardFile.
    for (const char* ui : {"Description", "SpecificDescription", "ShowProperty", "Wizard"}) {
      AppendTag(&list, ui, std::string(ui) + row.suffix);
    }
    // The pipeline operations of other kinds are made unavailable outright.
    for (const char* op : kPipelineOps) {
      // For the file row, GetData gets GetDataFile while Test, Format and Send get empty values.
      AppendTag(&list, op, std::string_view(op) == row.operation ? row.entry : "");
    }
    AppendTag(&list, "Cleanup", row.cleanup);
    list += "</Dll_Entry>\r\n";
  }
  return list;
}

using builtin::TableEntry;

// The program's exports: every area's entry points, joined once.
const std::vector<TableEntry>& Table() {
  // Built once, on the first call, by a static initializer; later calls return the same vector.
  static const std::vector<TableEntry> table = [] {
    std::vector<TableEntry> all;
    for (auto part : {&builtin::NoneEntries, &builtin::SourceEntries, &builtin::LevelEntries,
                      &builtin::FormatEntries, &builtin::TestEntries, &builtin::SendEntries,
                      &builtin::MailEntries, &builtin::PopupEntries, &builtin::MultiEntries,
                      &builtin::PushEntries, &builtin::ChangeEntries}) {
      // Areas are joined in the order listed, so an earlier area's entries come before a later
      // area's entries in the table.
      for (const TableEntry& entry : part()) all.push_back(entry);
    }
    return all;
  }();
  return table;
}

}  // namespace

const std::string& BuiltinList() {
  static const std::string list = BuildList();
  return list;
}

// A linear search of the joined table: when two areas export the same name, the first one found
// wins. Unknown names give null.
void* FindBuiltinEntry(std::string_view name) {
  for (const TableEntry& entry : Table()) {
    if (name == entry.name) return entry.function;
  }
  return nullptr;
}

// The lambda adapts the registry's string lookup to FindBuiltinEntry's string_view parameter; the
// list is built here at the latest.
OwnModule BuiltinModule(const std::string& program_path) {
  return OwnModule{program_path, BuiltinList(),
                   [](const std::string& name) { return FindBuiltinEntry(name); }};
}

}  // namespace vlm
