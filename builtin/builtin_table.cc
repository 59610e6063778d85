#include "builtin/builtin_table.h"

#include <vector>

#include "builtin/builtin_parts.h"
#include "platform/text.h"

namespace vlm {
namespace {

struct BuiltinRow {
  const char* type;
  const char* key;
  const char* suffix;     // of Description, SpecificDescription, ShowProperty, Wizard
  const char* operation;  // GetData, Test, Format or Send
  const char* entry;      // the function implementing it
  const char* cleanup;    // empty: none
};

constexpr BuiltinRow kRows[] = {
    {"information", "55A9FBD7-7EA8-4614-9493-097CAD53FC35", "None", "GetData", "GetDataNone", ""},
    {"format", "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", "None", "Format", "FormatNone", ""},
    {"send", "28386055-E85B-4273-8278-50292F43CCAA", "None", "Send", "SendNone", ""},
    {"information", "B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB", "Url", "GetData", "GetDataUrl", ""},
    {"information", "E0FA063D-91BF-4bac-9D4F-5EAECBDE8F90", "LevelUrl", "GetData",
     "GetDataLevelUrl", ""},
    {"information", "29AFE5D3-B4F9-4c78-98D1-AE03CC1F0B80", "File", "GetData", "GetDataFile",
     "CleanupGetFile"},
    {"test", "902CC6FD-1F30-4602-B0C2-677FCB96314A", "TestOr", "Test", "TestOr", "CleanupTestOr"},
    {"test", "A0691A43-5DED-4f68-A70E-039D6F0CE7B2", "TestRegExp", "Test", "TestRegExp", ""},
    {"test", "22307054-F5CF-465a-8FDB-C451C984D0BB", "TestRun", "Test", "TestRun",
     "CleanupTestRun"},
    {"format", "5C4DA423-0541-41fe-82A4-1A122262868D", "MsgBld", "Format", "FormatMsgBld", ""},
    {"format", "89F7FF57-76C9-4a5e-A181-D8C57C0C036B", "XSLFormat", "Format", "FormatXSLFormat",
     ""},
    {"format", "9D218374-0EDB-4bea-9A1D-6BA0C2940290", "AdvFormat", "Format", "FormatAdvFormat",
     ""},
    {"format", "ECF206C4-A1BA-44bd-A57D-8CF757949B74", "MsgFile", "Format", "FormatMsgFile",
     "CleanupGetFile"},
    {"send", "20FC5C8A-26CB-4c64-A98B-E6C18C60350E", "SendMail", "Send", "SendMail", ""},
    {"send", "A8057681-577F-4c27-BC70-69EE8EF7E0E7", "SendPop", "Send", "SendPop", ""},
    {"send", "F30A24F3-F1EC-4f38-B09F-7141ED9B5E07", "SendMulti", "Send", "SendMulti",
     "CleanupSendMulti"},
    {"send", "2E4039AC-AF45-4ba3-83EA-0972AE75393D", "SendRun", "Send", "SendRun",
     "CleanupSendRun"},
    {"send", "59F3CCE3-972A-439c-ACD5-F0A22CB82FA3", "SendOpen", "Send", "SendOpen", ""},
    // Opening a web page is opening a file with the browser: the same entry.
    {"send", "1EE6814D-5B17-4a96-BD6E-A93610EAD354", "SendOpenWeb", "Send", "SendOpen", ""},
    {"send", "198C746B-800F-42f6-8CC8-BFB2204A57A2", "SendPost", "Send", "SendPost", ""},
    {"send", "B2556B03-455C-40a9-8CBF-E8C04E59A0FE", "SendSMS", "Send", "SendSMS", ""},
};

constexpr const char* kPipelineOps[] = {"GetData", "Test", "Format", "Send"};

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
    for (const char* ui : {"Description", "SpecificDescription", "ShowProperty", "Wizard"}) {
      AppendTag(&list, ui, std::string(ui) + row.suffix);
    }
    // The pipeline operations of other kinds are made unavailable outright.
    for (const char* op : kPipelineOps) {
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
  static const std::vector<TableEntry> table = [] {
    std::vector<TableEntry> all;
    for (auto part : {&builtin::NoneEntries, &builtin::SourceEntries, &builtin::LevelEntries,
                      &builtin::FormatEntries, &builtin::TestEntries, &builtin::SendEntries,
                      &builtin::MailEntries, &builtin::PopupEntries, &builtin::MultiEntries}) {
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

void* FindBuiltinEntry(std::string_view name) {
  for (const TableEntry& entry : Table()) {
    if (name == entry.name) return entry.function;
  }
  return nullptr;
}

OwnModule BuiltinModule(const std::string& program_path) {
  return OwnModule{program_path, BuiltinList(),
                   [](const std::string& name) { return FindBuiltinEntry(name); }};
}

}  // namespace vlm
