/*
 * Checks the table of built-in plug-ins that the program registers from its own executable. The
 * first test registers each entry of the built-in list and compares the returned key. It then
 * reloads the registry and checks each record's path, kind and entry names against kExpected, row
 * by row in list order. Other tests call the three do-nothing plug-ins and check that entry names
 * the lookup table lacks fail with Message(589). They also show that a built-in key wins over a
 * registration file and refuses installation, and look up raw entries with FindBuiltinEntry.
 */
#include "builtin/builtin_table.h"

#include <gtest/gtest.h>

#include "platform/messages.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

// Path the built-in module is given; every built-in record must report exactly this path, whatever
// a registration file says.
constexpr char kProgram[] = "/usr/lib/velmorant/velmorant";

// One row per built-in, in the order the list yields them; the first test pairs row i with entry
// i, so reordering either one breaks it. In every row the kind goes with the op: 1 with kGetData,
// 2 with kTest, 4 with kFormat, 8 with kSend.
struct Expected {
  const char* key;
  int kind;
  const char* name;  // suffix of the four user-interface entries
  PluginOp op;
  const char* entry;
  const char* cleanup;  // empty: none
};

// Transcribed independently of the list: notifications store these keys.
constexpr Expected kExpected[] = {
    {"55A9FBD7-7EA8-4614-9493-097CAD53FC35", 1, "None", PluginOp::kGetData, "GetDataNone", ""},
    {"7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", 4, "None", PluginOp::kFormat, "FormatNone", ""},
    {"28386055-E85B-4273-8278-50292F43CCAA", 8, "None", PluginOp::kSend, "SendNone", ""},
    {"B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB", 1, "Url", PluginOp::kGetData, "GetDataUrl", ""},
    {"E0FA063D-91BF-4bac-9D4F-5EAECBDE8F90", 1, "LevelUrl", PluginOp::kGetData, "GetDataLevelUrl",
     ""},
    {"29AFE5D3-B4F9-4c78-98D1-AE03CC1F0B80", 1, "File", PluginOp::kGetData, "GetDataFile",
     "CleanupGetFile"},
    {"902CC6FD-1F30-4602-B0C2-677FCB96314A", 2, "TestOr", PluginOp::kTest, "TestOr",
     "CleanupTestOr"},
    {"A0691A43-5DED-4f68-A70E-039D6F0CE7B2", 2, "TestRegExp", PluginOp::kTest, "TestRegExp", ""},
    {"22307054-F5CF-465a-8FDB-C451C984D0BB", 2, "TestRun", PluginOp::kTest, "TestRun",
     "CleanupTestRun"},
    {"5C4DA423-0541-41fe-82A4-1A122262868D", 4, "MsgBld", PluginOp::kFormat, "FormatMsgBld", ""},
    {"89F7FF57-76C9-4a5e-A181-D8C57C0C036B", 4, "XSLFormat", PluginOp::kFormat, "FormatXSLFormat",
     ""},
    {"9D218374-0EDB-4bea-9A1D-6BA0C2940290", 4, "AdvFormat", PluginOp::kFormat, "FormatAdvFormat",
     ""},
    {"ECF206C4-A1BA-44bd-A57D-8CF757949B74", 4, "MsgFile", PluginOp::kFormat, "FormatMsgFile",
     "CleanupGetFile"},
    {"27931855-8736-4B54-870F-C9EA762B76E8", 4, "ChangeFormat", PluginOp::kFormat,
     "FormatChangeFormat", ""},
    {"20FC5C8A-26CB-4c64-A98B-E6C18C60350E", 8, "SendMail", PluginOp::kSend, "SendMail", ""},
    {"A8057681-577F-4c27-BC70-69EE8EF7E0E7", 8, "SendPop", PluginOp::kSend, "SendPop", ""},
    {"F30A24F3-F1EC-4f38-B09F-7141ED9B5E07", 8, "SendMulti", PluginOp::kSend, "SendMulti",
     "CleanupSendMulti"},
    {"2E4039AC-AF45-4ba3-83EA-0972AE75393D", 8, "SendRun", PluginOp::kSend, "SendRun",
     "CleanupSendRun"},
    {"59F3CCE3-972A-439c-ACD5-F0A22CB82FA3", 8, "SendOpen", PluginOp::kSend, "SendOpen", ""},
    {"1EE6814D-5B17-4a96-BD6E-A93610EAD354", 8, "SendOpenWeb", PluginOp::kSend, "SendOpen", ""},
    {"198C746B-800F-42f6-8CC8-BFB2204A57A2", 8, "SendPost", PluginOp::kSend, "SendPost", ""},
    {"B2556B03-455C-40a9-8CBF-E8C04E59A0FE", 8, "SendSMS", PluginOp::kSend, "SendSMS", ""},
    {"B6756789-548B-43AF-9FD0-A1F0F1A09CF4", 8, "SendNtfy", PluginOp::kSend, "SendNtfy", ""},
    {"52973475-D3C2-432B-A74F-3FB0266D1153", 8, "SendGotify", PluginOp::kSend, "SendGotify", ""},
    {"BBCF45F6-C69A-49A2-9A9F-CF2763CC9259", 8, "SendTelegram", PluginOp::kSend, "SendTelegram",
     ""},
    {"EF4BC382-83E3-4555-9253-8C687DE43ED2", 8, "SendDiscord", PluginOp::kSend, "SendDiscord", ""},
    {"C5A4EF53-6FE0-4558-BFD7-148A05D0F1D4", 8, "SendSlack", PluginOp::kSend, "SendSlack", ""},
    {"0E75CA41-4BCF-4ED5-96C6-89A343EDDFB5", 8, "SendMatrix", PluginOp::kSend, "SendMatrix", ""},
    {"89BA9E4A-B810-481C-9B34-192B47200299", 8, "SendPushover", PluginOp::kSend, "SendPushover",
     ""},
    {"36FC4F33-D5BD-49F9-B37C-07D8F4B22AA9", 8, "SendWebhook", PluginOp::kSend, "SendWebhook", ""},
    {"413351C7-3754-4D31-B432-F854BF05F392", 8, "SendNotifyUrls", PluginOp::kSend, "SendNotifyUrls",
     ""},
};

// The four pipeline operations; a record names an entry point for its own op only, and an empty
// name for the other three.
constexpr PluginOp kPipeline[] = {PluginOp::kGetData, PluginOp::kTest, PluginOp::kFormat,
                                  PluginOp::kSend};

class BuiltinPluginsTest : public ::testing::Test {
 protected:
  // Declared before registry because members are built in declaration order and registry reads
  // dir.path().
  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule(kProgram)};
};

TEST_F(BuiltinPluginsTest, TheListRegistersEveryBuiltInInOrderFromTheProgram) {
  const std::vector<std::string> entries = TakeEntries(BuiltinList());
  // Equal sizes let the loop pair entries[i] with kExpected[i]; the ASSERT stops before an
  // out-of-range index could be read.
  ASSERT_EQ(entries.size(), std::size(kExpected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Expected& e = kExpected[i];
    SCOPED_TRACE(e.key);
    std::string key, error;
    // Register reports the record's key through key, or the reason through error when it returns
    // false.
    ASSERT_TRUE(registry.Register(entries[i], false, &key, &error)) << error;
    EXPECT_EQ(key, e.key);
  }
  // Unloading and loading again makes the checks below read the records as Load rebuilds them from
  // what was registered.
  registry.UnloadAll();
  registry.Load();
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.key);
    const auto record = registry.Lookup(e.key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->path(), kProgram);
    EXPECT_EQ(record->kind(), e.kind);
    // The suffix forms four entry names, e.g. None gives DescriptionNone, SpecificDescriptionNone,
    // ShowPropertyNone and WizardNone.
    const std::string name = e.name;
    EXPECT_EQ(record->entry_name(PluginOp::kDescription), "Description" + name);
    EXPECT_EQ(record->entry_name(PluginOp::kSpecificDescription), "SpecificDescription" + name);
    EXPECT_EQ(record->entry_name(PluginOp::kShowProperty), "ShowProperty" + name);
    EXPECT_EQ(record->entry_name(PluginOp::kWizard), "Wizard" + name);
    for (PluginOp op : kPipeline) {
      // For the TestOr row, kTest expects TestOr and kGetData, kFormat and kSend expect an empty
      // name. Two rows may share one entry: SendOpenWeb has its own suffix but the entry SendOpen.
      EXPECT_EQ(record->entry_name(op), op == e.op ? e.entry : "");
    }
    // An empty cleanup in the table means the record must name no cleanup entry.
    EXPECT_EQ(record->entry_name(PluginOp::kCleanup), e.cleanup);
  }
}

TEST_F(BuiltinPluginsTest, TheNonePluginsDoNothingSuccessfully) {
  registry.Load();
  // The first three rows of kExpected: the do-nothing source, formatter and sender.
  for (const char* key :
       {"55A9FBD7-7EA8-4614-9493-097CAD53FC35", "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5",
        "28386055-E85B-4273-8278-50292F43CCAA"}) {
    SCOPED_TRACE(key);
    const auto record = registry.Find(key);
    ASSERT_NE(record, nullptr);
    std::string text, error;
    ASSERT_TRUE(record->Description(&text, &error)) << error;
    EXPECT_EQ(text, "Does nothing");
    // Cleared so the check proves SpecificDescription wrote the text, since it already held Does
    // nothing.
    text.clear();
    ASSERT_TRUE(record->SpecificDescription("", &text, &error)) << error;
    EXPECT_EQ(text, "Does nothing");
    // Not cleared: text still holds Does nothing, so expecting none also shows ShowProperty
    // replaces the text instead of appending to it.
    ASSERT_TRUE(record->ShowProperty("old", &text, &error)) << error;
    EXPECT_EQ(text, "none");
    text.clear();
    ASSERT_TRUE(record->Wizard(&text, &error)) << error;
    EXPECT_EQ(text, "none");
  }
  // A successful pipeline call comes back found and ok, with empty output.
  PluginCallResult r = registry.GetData("55A9FBD7-7EA8-4614-9493-097CAD53FC35", "none");
  EXPECT_TRUE(r.found && r.ok);
  EXPECT_EQ(r.output, "");
  r = registry.Format("7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", "none", "data");
  EXPECT_TRUE(r.found && r.ok);
  EXPECT_EQ(r.output, "");
  r = registry.Send("28386055-E85B-4273-8278-50292F43CCAA", "none", "alert");
  EXPECT_TRUE(r.found && r.ok);
  EXPECT_EQ(r.output, "");
  // The none source offers no Send.
  r = registry.Send("55A9FBD7-7EA8-4614-9493-097CAD53FC35", "none", "alert");
  // found is true because the record exists; ok is false because it has no Send entry, and the
  // error is Message(589).
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, Message(589));
}

// A built-in whose entry point is not in the table yet behaves like a module
// that lacks the export; this holds for each one until its plug-in arrives.
TEST_F(BuiltinPluginsTest, EntriesMissingFromTheTableFailWith589) {
  registry.Load();
  // Counts the checks made; it stays zero when the table holds every entry name.
  int missing = 0;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.key);
    const auto record = registry.Find(e.key);
    ASSERT_NE(record, nullptr) << "the program's own module always loads";
    std::string out, error;
    // A null lookup means the table lacks this name, so the call through the record must fail like
    // a module without the export.
    if (FindBuiltinEntry(record->entry_name(PluginOp::kDescription)) == nullptr) {
      ++missing;
      EXPECT_FALSE(record->Description(&out, &error));
      EXPECT_EQ(error, Message(589));
    }
    if (FindBuiltinEntry(e.entry) == nullptr) {
      ++missing;
      bool ok = true;
      switch (e.op) {
        case PluginOp::kGetData: ok = record->GetData("", &out, &error); break;
        case PluginOp::kFormat: ok = record->Format("", "d", &out, &error); break;
        case PluginOp::kTest: ok = record->Test("", "d", &error); break;
        // Every row's op is one of the four pipeline ops, so the kSend rows land here.
        default: ok = record->Send("", "d", &error); break;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, Message(589));
    }
  }
  // Skipping reports that nothing was checked instead of passing quietly.
  if (missing == 0) GTEST_SKIP() << "every built-in entry point is provided";
}

TEST_F(BuiltinPluginsTest, ABuiltInKeyOverridesTheRegistrationFileAndRefusesInstallation) {
  const std::string sender =
      std::string(VELMORANT_EXAMPLE_PLUGINS) + "/velmorant_example_sender.so";
  // Declares the third row's key, the do-nothing sender, at an external module's path.
  const std::string entry =
      "<Type>send</Type><UniqueId>28386055-E85B-4273-8278-50292F43CCAA</UniqueId><Path>" + sender +
      "</Path>";
  // Writes the registration file into the registry's folder, so Load reads this entry.
  test::WriteWhole(dir.File("plugin.xml"), "<Dll_Entry>" + entry + "</Dll_Entry>\r\n");
  registry.Load();
  const auto record = registry.Find("28386055-E85B-4273-8278-50292F43CCAA");
  ASSERT_NE(record, nullptr);
  // The program path, not sender, shows the built-in record replaced the file's entry.
  EXPECT_EQ(record->path(), kProgram);
  std::string result;
  // Installing an entry under a built-in key is refused, with FormatMessage(627, Message(677)) as
  // the result.
  EXPECT_FALSE(registry.Install(entry, false, &result));
  EXPECT_EQ(result, FormatMessage(627, Message(677)));
}

TEST(BuiltinEntryTest, LoadInformationReturnsZero) {
  // FindBuiltinEntry yields an untyped pointer; the caller casts it to the entry's own signature
  // before calling it.
  const auto load_information = reinterpret_cast<int (*)()>(FindBuiltinEntry("LoadInformation"));
  ASSERT_NE(load_information, nullptr);
  EXPECT_EQ(load_information(), 0);
  // Unknown names give nullptr, which the missing-entry test above relies on.
  EXPECT_EQ(FindBuiltinEntry("NoSuchEntry"), nullptr);
}

}  // namespace
}  // namespace vlm
