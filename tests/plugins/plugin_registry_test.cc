/*
 * Tests PluginRegistry as it parses <Dll_Entry> text into PluginRecords, loads modules on first
 * Find, calls their entry points, installs entries into plugin.xml, and reloads or replaces
 * records while calls run. Two kinds of module are used: example shared objects from
 * VELMORANT_EXAMPLE_PLUGINS, and a fake module that FakeResolve serves for records whose Path
 * equals kOwnPath. The fake entry points hand out malloc'd strings through Give and count them in
 * g_live, and CheckOut counts any out argument that arrives already set. The fixture zeroes both
 * counters in SetUp and requires both to be zero in TearDown, so each fixture test also checks
 * that the host clears out arguments and frees returned strings through DeleteStr. Each fixture
 * owns a temporary directory holding the registration file.
 */
#include "plugins/plugin_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

// Stands for the program's own file: records with this Path resolve their
// entry names through the fake module below.
constexpr char kOwnPath[] = "/opt/velmorant/velmorant";

std::string ExamplePlugin(const char* name) {
  return std::string(VELMORANT_EXAMPLE_PLUGINS) + "/" + name;
}
const std::string kSourceModule = ExamplePlugin("velmorant_example_source.so");
const std::string kSenderModule = ExamplePlugin("velmorant_example_sender.so");

// Without extra, the entry-point tags name the example source's own exports for Description,
// SpecificDescription and GetData.
std::string SourceEntry(const std::string& key, const std::string& path = kSourceModule,
                        const std::string& extra = "") {
  // The first occurrence of a tag counts, so `extra` can override the names.
  return "<Type>information</Type><UniqueId>" + key + "</UniqueId><Path>" + path + "</Path>" +
         extra +
         "<Description>DescriptionExampleSource</Description>"
         "<SpecificDescription>SpecificDescriptionExampleSource</SpecificDescription>"
         "<GetData>GetDataExampleSource</GetData>";
}

// No entry-point tags, so the record keeps the generic operation names.
std::string SenderEntry(const std::string& key, const std::string& path = kSenderModule) {
  return "<Type>send</Type><UniqueId>" + key + "</UniqueId><Path>" + path + "</Path>";
}

std::string Block(const std::string& entry) {
  return "<Dll_Entry>\r\n" + entry + "\r\n</Dll_Entry>\r\n";
}

// ---- A fake module: counts what it hands out, so that every path can be
// checked for giving everything back through DeleteStr exactly once.

std::atomic<int> g_live{0};
std::atomic<int> g_dirty_outs{0};  // calls that found an out argument already set

// Copies text and a closing zero into malloc'd memory and counts it as live; FakeDeleteStr is the
// only place that lowers the count. Embedded zeros are copied, because the size comes from the
// view.
char* Give(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  ++g_live;
  return copy;
}
// Stands in for the module's DeleteStr; a null pointer is ignored.
int FakeDeleteStr(char* pointer) {
  if (pointer != nullptr) {
    --g_live;
    std::free(pointer);
  }
  return 0;
}
// A non-null pointer or a non-zero size on entry means the host did not clear it; counting instead
// of failing lets TearDown report it.
void CheckOut(char** out, int* size = nullptr) {
  if (*out != nullptr || (size != nullptr && *size != 0)) ++g_dirty_outs;
}

char* FakeDescription(char** text) {
  CheckOut(text);
  *text = Give("fake description");
  // A null return means success; a non-null return would be an error text the host must free as
  // well.
  return nullptr;
}
// Succeeds and leaves the text null, which the host must treat as no text.
char* FakeDescriptionNull(char**) { return nullptr; }
// Sets the out text and also returns an error, so the host must free both pointers.
char* FakeDescriptionFails(char** text) {
  *text = Give("half a description");
  return Give("cannot describe");
}
// Leaves out null, like a dialog that was cancelled.
char* FakeShowPropertyCancel(const char*, char** out) {
  CheckOut(out);
  return nullptr;
}
char* FakeWizard(char** out) {
  *out = Give("<a>1</a>");
  return nullptr;
}
// The configuration picks the behaviour.
char* FakeGetData(const char* configuration, char** data, int* size) {
  CheckOut(data, size);
  const std::string_view how = configuration;
  // "empty-size" returns bytes with size 0, "bytes" returns three bytes with a zero inside,
  // "negative" returns a negative size, and "fail" returns partial data plus an error. Any other
  // text returns nothing.
  if (how == "empty-size") {
    *data = Give("ignored");
    *size = 0;
  } else if (how == "bytes") {
    *data = Give(std::string_view("a\0b", 3));
    *size = 3;
  } else if (how == "negative") {
    *data = Give("x");
    *size = -4;
  } else if (how == "fail") {
    *data = Give("partial");
    *size = 7;
    return Give("gathering failed");
  }
  return nullptr;
}
// Echoes configuration and data; the count includes the zero byte.
char* FakeFormat(const char* configuration, const char* data, int size, char** message,
                 int* message_size) {
  CheckOut(message, message_size);
  if (data[size] != '\0') ++g_dirty_outs;  // the host passes a terminated copy
  const std::string text = std::string(configuration) + ":" + std::string(data, size);
  *message = Give(text);
  *message_size = static_cast<int>(text.size()) + 1;
  return nullptr;
}
char* FakeTest(const char*, const char* data, int size, char** message) {
  CheckOut(message);
  // Failing sets "dropped" and also returns an error; the Test cases show that the error replaces
  // the message.
  if (std::string_view(data, size) == "pass") {
    *message = Give("passed");
    return nullptr;
  }
  *message = Give("dropped");
  return Give("did not pass");
}
char* FakeSend(const char* configuration, const char*, int, char** message) {
  CheckOut(message);
  *message = Give("relay said hello");
  // Always sets a message; for "fail" it also returns an error, which the host reports in the
  // message's place.
  return std::string_view(configuration) == "fail" ? Give("relay refused") : nullptr;
}
int FakeCleanup(const char* configuration) {
  return std::string_view(configuration) == "ok" ? 0 : 3;
}

// The function-local table is built once, on the first call. An unknown name gives null, as a
// missing export would.
void* FakeResolve(const std::string& name) {
  static const std::map<std::string, void*> table = {
      {"DeleteStr", reinterpret_cast<void*>(&FakeDeleteStr)},
      {"Description", reinterpret_cast<void*>(&FakeDescription)},
      {"DescriptionNull", reinterpret_cast<void*>(&FakeDescriptionNull)},
      {"DescriptionFails", reinterpret_cast<void*>(&FakeDescriptionFails)},
      {"ShowProperty", reinterpret_cast<void*>(&FakeShowPropertyCancel)},
      {"Wizard", reinterpret_cast<void*>(&FakeWizard)},
      {"GetData", reinterpret_cast<void*>(&FakeGetData)},
      {"Format", reinterpret_cast<void*>(&FakeFormat)},
      {"Test", reinterpret_cast<void*>(&FakeTest)},
      {"Send", reinterpret_cast<void*>(&FakeSend)},
      {"Cleanup", reinterpret_cast<void*>(&FakeCleanup)},
  };
  const auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// Path is kOwnPath, so entry names resolve through FakeResolve; extra adds or overrides
// entry-point tags.
std::string FakeEntry(const std::string& key, const std::string& type = "format",
                      const std::string& extra = "") {
  return "<Type>" + type + "</Type><UniqueId>" + key + "</UniqueId><Path>" + kOwnPath + "</Path>" +
         extra;
}

class PluginRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters are globals, so every test starts them again at zero.
    g_live = 0;
    g_dirty_outs = 0;
  }
  void TearDown() override {
    EXPECT_EQ(g_live.load(), 0) << "plug-in memory not given back";
    EXPECT_EQ(g_dirty_outs.load(), 0) << "an out argument was not cleared before a call";
  }
  // Registers without replace and fails the test if registration fails; the record is returned
  // unloaded.
  std::shared_ptr<PluginRecord> Registered(const std::string& entry) {
    std::string key, error;
    EXPECT_TRUE(registry.Register(entry, false, &key, &error)) << error;
    return registry.Lookup(key);
  }
  std::string RegistrationFile() const { return dir.File("plugin.xml"); }

  test::TempDir dir;
  // The empty second field gives no built-in entries; the Load test passes built-in entry text in
  // this place.
  PluginRegistry registry{dir.path(), OwnModule{kOwnPath, "", &FakeResolve}};
};

// The error text that Register gives for a missing or unusable tag.
std::string Missing(const char* tag) { return FormatMessage(628, tag); }

TEST(TakeEntriesTest, TakesCompleteBlocksInOrderAndCutsEachTo999Bytes) {
  const std::string long_entry(1200, 'x');
  // Text outside blocks is ignored and blocks are kept in order. The 1200-byte block is cut to 999
  // bytes. A nested opening tag stays in the content up to the first closing tag, and the unclosed
  // block at the end is dropped.
  const std::string text = "junk <Type>send</Type>\r\n<Dll_Entry>first</Dll_Entry>\r\nbetween" +
                           std::string("<Dll_Entry>") + long_entry + "</Dll_Entry>" +
                           "<Dll_Entry>A<Dll_Entry>B</Dll_Entry>" + "<Dll_Entry>unclosed";
  const std::vector<std::string> entries = TakeEntries(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "first");
  EXPECT_EQ(entries[1], std::string(999, 'x'));
  EXPECT_EQ(entries[2], "A<Dll_Entry>B");
}

TEST_F(PluginRegistryTest, ParsesEntriesAndNamesTheMissingTag) {
  struct Case {
    std::string entry;
    std::string error;  // empty: registers
    std::string key;
    int kind;
  };
  // The Type value matches without regard to case, but tag names must match exactly. An unknown
  // type, an absent or empty UniqueId or Path, or an unclosed Path each fail and name the tag; the
  // order of tags and the blanks between them do not matter. With a ClassId, the key is the
  // UniqueId when there is one and the ClassId otherwise, and an empty ClassId still needs a Path.
  const Case cases[] = {
      {"<Type>SEND</Type><UniqueId>k1</UniqueId><Path>p</Path>", "", "k1", kSendPlugin},
      {"\r\n\t<Path>p</Path> <UniqueId>k2</UniqueId>\t<Type>Information</Type>", "", "k2",
       kInformationPlugin},
      {"<Type>test</Type><UniqueId>k3</UniqueId><Path>p</Path>", "", "k3", kTestPlugin},
      {"<Type>format</Type><UniqueId>k4</UniqueId><Path>p</Path>", "", "k4", kFormatPlugin},
      {"<Type>mail</Type><UniqueId>k5</UniqueId><Path>p</Path>", Missing("Type"), "", 0},
      {"<type>send</type><UniqueId>k6</UniqueId><Path>p</Path>", Missing("Type"), "", 0},
      {"<Type>send</Type><Path>p</Path>", Missing("UniqueId"), "", 0},
      {"<Type>send</Type><UniqueId></UniqueId><Path>p</Path>", Missing("UniqueId"), "", 0},
      {"<Type>send</Type><UniqueId>k7</UniqueId>", Missing("Path"), "", 0},
      {"<Type>send</Type><UniqueId>k8</UniqueId><Path></Path>", Missing("Path"), "", 0},
      {"<Type>send</Type><UniqueId>k9</UniqueId><Path>p", Missing("Path"), "", 0},
      // Class plug-ins need neither UniqueId nor Path.
      {"<Type>information</Type><ClassId>ComPlugin.Plugin.1</ClassId>", "", "ComPlugin.Plugin.1",
       kInformationPlugin},
      {"<Type>test</Type><ClassId>{1348307E-DD27-4B18-B273-7E4EBC9099E4}</ClassId>"
       "<UniqueId>com-key</UniqueId>",
       "", "com-key", kTestPlugin},
      {"<Type>send</Type><ClassId></ClassId><UniqueId>k10</UniqueId>", Missing("Path"), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string key, error;
    const bool ok = registry.Register(c.entry, false, &key, &error);
    EXPECT_EQ(ok, c.error.empty());
    if (!ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(key, c.key);
    const auto record = registry.Lookup(key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind(), c.kind);
    EXPECT_FALSE(record->loaded()) << "nothing is loaded at registration";
  }
}

TEST_F(PluginRegistryTest, EntryPointTagsReplaceTheGenericNamesAndAnEmptyTagRemovesTheOperation) {
  const auto record = Registered(
      "<Type>information</Type><UniqueId>k</UniqueId><Path>p</Path>"
      "<GetData>GetDataMine</GetData><Send></Send><Description>Descr</Description>");
  EXPECT_EQ(record->entry_name(PluginOp::kGetData), "GetDataMine");
  EXPECT_EQ(record->entry_name(PluginOp::kDescription), "Descr");
  EXPECT_EQ(record->entry_name(PluginOp::kSend), "");
  // Operations with no tag keep a name equal to the operation's own.
  EXPECT_EQ(record->entry_name(PluginOp::kSpecificDescription), "SpecificDescription");
  EXPECT_EQ(record->entry_name(PluginOp::kCleanup), "Cleanup");
  EXPECT_EQ(record->path(), "p");
}

TEST_F(PluginRegistryTest, ClassPluginsRegisterButNeverLoad) {
  std::string key, error;
  ASSERT_TRUE(registry.Register("<Type>information</Type><ClassId>ComPlugin.Plugin.1</ClassId>",
                                false, &key, &error));
  EXPECT_EQ(registry.Lookup(key)->class_id(), "ComPlugin.Plugin.1");
  // Find gives null for a class record, because no module is loaded for it.
  EXPECT_EQ(registry.Find(key), nullptr);
  EXPECT_FALSE(registry.Register("<Type>send</Type><ClassId>ComPlugin.Plugin.1</ClassId>", false,
                                 &key, &error));
  EXPECT_EQ(error, Message(677));
}

TEST_F(PluginRegistryTest, ReplaceFlagDecidesWhetherATakenKeyIsReplaced) {
  std::string key, error;
  ASSERT_TRUE(registry.Register(SenderEntry("K", "first"), false, &key, &error));
  // Without replace, the taken key is refused and the first record is kept.
  EXPECT_FALSE(registry.Register(SenderEntry("K", "second"), false, &key, &error));
  EXPECT_EQ(error, "The plug-in was already installed.");
  EXPECT_EQ(registry.Lookup("K")->path(), "first");

  const auto displaced = registry.Lookup("K");
  // With replace, the key points to a new record, and shared_ptr holders of the old one still have
  // it.
  ASSERT_TRUE(registry.Register(SenderEntry("K", "second"), true, &key, &error));
  EXPECT_EQ(registry.Lookup("K")->path(), "second");
  EXPECT_EQ(displaced->path(), "first") << "a displaced record stays valid for its holders";

  // Keys are case-sensitive.
  ASSERT_TRUE(registry.Register(SenderEntry("k", "lower"), false, &key, &error));
  EXPECT_EQ(registry.Lookup("K")->path(), "second");
  EXPECT_EQ(registry.Lookup("k")->path(), "lower");
}

TEST_F(PluginRegistryTest, FindLoadsOnFirstUseAndRetriesAFailedLoad) {
  const std::string later = dir.File("arrives_later.so");
  // The module file does not exist yet, so registration succeeds but loading will fail.
  const auto record = Registered(SenderEntry("S", later));
  EXPECT_EQ(registry.Find(""), nullptr);
  EXPECT_EQ(registry.Find("unknown"), nullptr);
  EXPECT_EQ(registry.Find("S"), nullptr) << "a missing module finds nothing";
  std::string description, error;
  // The record stays unloaded, so its calls fail without reaching any module.
  EXPECT_FALSE(record->Description(&description, &error));
  EXPECT_EQ(error, "The plugin was not loaded.");

  std::filesystem::copy_file(kSenderModule, later);
  // The failed load is tried again, and the module loads into the same record object.
  const auto found = registry.Find("S");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, record);
  EXPECT_TRUE(found->loaded());
  ASSERT_TRUE(found->Description(&description, &error)) << error;
  EXPECT_EQ(description, "Appends the alert to a file (example)");
}

TEST_F(PluginRegistryTest, ExamplePluginsGatherAndSend) {
  const auto source = Registered(SourceEntry("src"));
  const auto sender = Registered(SenderEntry("snd"));
  ASSERT_NE(registry.Find("src"), nullptr);
  ASSERT_NE(registry.Find("snd"), nullptr);

  std::string data, error;
  ASSERT_TRUE(source->GetData("<text>a <>b>c</text>", &data, &error)) << error;
  EXPECT_EQ(data, "a <b>c");
  test::WriteWhole(dir.File("in.txt"), std::string("x\0y", 3));
  ASSERT_TRUE(source->GetData("<path>" + dir.File("in.txt") + "</path>", &data, &error));
  // The embedded zero is kept, because the host copies the byte count the module reports.
  EXPECT_EQ(data, std::string("x\0y", 3));
  EXPECT_FALSE(source->GetData("<path>" + dir.File("none.txt") + "</path>", &data, &error));
  EXPECT_EQ(error, "Cannot open " + dir.File("none.txt"));

  const std::string out = dir.File("out.txt");
  std::string message;
  // A formatter counts the zero byte that ends its text.
  ASSERT_TRUE(sender->Send("<path>" + out + "</path>", std::string("hello\0", 6), &message));
  EXPECT_EQ(message, "Appended the alert to " + out);
  // The sender drops the counted trailing zero and adds a newline.
  EXPECT_EQ(test::ReadWhole(out), "hello\n");
  EXPECT_FALSE(sender->Send("", "hello", &message));
  // With no configured path, the module's error text becomes the message.
  EXPECT_EQ(message, "No <path> is configured");
  EXPECT_TRUE(sender->Cleanup("<path>" + out + "</path>"));
  // Cleanup removes the file that its configuration names.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PluginRegistryTest, AMissingEntryPointFailsOnlyItsOperationWith589) {
  // The sender exports the generic names, and no GetData.
  const auto sender = Registered(SenderEntry("snd"));
  // An empty tag makes an operation unavailable though the module exports it.
  const auto source = Registered(SourceEntry("src", kSourceModule, "<GetData></GetData>"));
  ASSERT_NE(registry.Find("snd"), nullptr);
  ASSERT_NE(registry.Find("src"), nullptr);
  const std::string no_interface = "The plugin does not have the proper interface implemented.";
  std::string text, error;
  // Each operation without an entry point fails with the interface text, while Description on the
  // same records still works.
  EXPECT_FALSE(sender->GetData("", &text, &error));
  EXPECT_EQ(error, no_interface);
  EXPECT_FALSE(source->GetData("<text>t</text>", &text, &error));
  EXPECT_EQ(error, no_interface);
  EXPECT_FALSE(source->Wizard(&text, &error));
  EXPECT_EQ(error, no_interface);
  EXPECT_FALSE(source->Cleanup(""));
  EXPECT_TRUE(source->Description(&text, &error)) << error;
  EXPECT_TRUE(sender->Description(&text, &error)) << error;
}

TEST_F(PluginRegistryTest, SpecificDescriptionFallsBackToDescription) {
  const auto source = Registered(
      SourceEntry("src", kSourceModule, "<SpecificDescription>NotExported</SpecificDescription>"));
  ASSERT_NE(registry.Find("src"), nullptr);
  std::string text, error;
  ASSERT_TRUE(source->SpecificDescription("<text>t</text>", &text, &error)) << error;
  EXPECT_EQ(text, "Gathers a fixed text or the contents of a file (example)");

  const auto plain = Registered(SourceEntry("src2"));
  ASSERT_NE(registry.Find("src2"), nullptr);
  ASSERT_TRUE(plain->SpecificDescription("<text>t</text>", &text, &error)) << error;
  EXPECT_EQ(text, "Gathers the text \"t\"");
  EXPECT_FALSE(plain->SpecificDescription("", &text, &error));
  // With the real entry point, the module's own error text is passed up to the caller.
  EXPECT_EQ(error, "Neither <text> nor <path> is configured");
}

TEST_F(PluginRegistryTest, HostCopiesResultsAndGivesEveryPointerBack) {
  const auto r = Registered(
      FakeEntry("fake", "format", "<SpecificDescription>DescriptionNull</SpecificDescription>"));
  ASSERT_NE(registry.Find("fake"), nullptr);
  std::string text = "kept", error;

  // Texts that come back null leave the caller's text alone.
  ASSERT_TRUE(r->SpecificDescription("", &text, &error));
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(r->ShowProperty("<a>0</a>", &text, &error)) << "a cancelled dialog still succeeds";
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(r->Wizard(&text, &error));
  // A non-null out text replaces what the caller had.
  EXPECT_EQ(text, "<a>1</a>");

  struct DataCase {
    const char* how;
    bool ok;
    std::string result;
  };
  // "none" gives no data, and a size of zero or below counts as no data. On failure only the error
  // is compared, and the partial data is still freed.
  const DataCase data_cases[] = {
      {"none", true, ""},
      {"empty-size", true, ""},
      {"bytes", true, std::string("a\0b", 3)},
      {"negative", true, ""},
      {"fail", false, "gathering failed"},
  };
  for (const DataCase& c : data_cases) {
    SCOPED_TRACE(c.how);
    // data starts as "stale", so an empty expected value shows that the host replaced it.
    std::string data = "stale";
    error.clear();
    EXPECT_EQ(r->GetData(c.how, &data, &error), c.ok);
    EXPECT_EQ(c.ok ? data : error, c.result);
  }

  std::string message;
  // The view holds a zero inside; FakeFormat checks that the host passed all five bytes in a
  // terminated copy.
  ASSERT_TRUE(r->Format("cfg", std::string_view("d\0ata", 5), &message, &error));
  // "cfg:d\0ata" is 9 bytes, and the zero that FakeFormat counts makes 10.
  EXPECT_EQ(message, std::string("cfg:d\0ata\0", 10)) << "exactly the counted bytes";

  EXPECT_TRUE(r->Test("", "pass", &message));
  EXPECT_EQ(message, "passed");
  EXPECT_FALSE(r->Test("", "nope", &message));
  // The error replaces the "dropped" message.
  EXPECT_EQ(message, "did not pass");

  EXPECT_TRUE(r->Send("", "alert", &message));
  EXPECT_EQ(message, "relay said hello");
  EXPECT_FALSE(r->Send("fail", "alert", &message));
  EXPECT_EQ(message, "relay refused") << "the error text takes the message's place";

  EXPECT_TRUE(r->Cleanup("ok"));
  EXPECT_FALSE(r->Cleanup("anything else"));
}

TEST_F(PluginRegistryTest, WithoutDeleteStrEveryOperationLacksItsInterface) {
  // The resolver lacks DeleteStr, so the host cannot free anything a module returns. TearDown's
  // live count of zero shows that no fake entry point handed anything out.
  PluginRegistry no_delete(dir.path(), OwnModule{kOwnPath, "", [](const std::string& name) {
                                                   return name == "DeleteStr" ? nullptr
                                                                              : FakeResolve(name);
                                                 }});
  std::string key, error, text;
  // Registration and Find succeed; only the calls fail.
  ASSERT_TRUE(no_delete.Register(FakeEntry("fake"), false, &key, &error));
  const auto record = no_delete.Find("fake");
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->Description(&text, &error));
  EXPECT_EQ(error, Message(589));
  EXPECT_FALSE(record->Cleanup("ok"));
}

TEST_F(PluginRegistryTest, PipelineCallsReportWhetherThePluginWasFound) {
  Registered(FakeEntry("fake"));
  Registered(SenderEntry("gone", dir.File("gone.so")));
  // An unknown key and an unloadable module both give found false.
  for (const std::string key : {"unknown", "gone"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(registry.GetData(key, "").found);
    EXPECT_FALSE(registry.Send(key, "", "m").found);
  }
  // The pipeline calls look up and load by key, then put output or error into one result.
  PluginCallResult result = registry.GetData("fake", "bytes");
  EXPECT_TRUE(result.found && result.ok);
  EXPECT_EQ(result.output, std::string("a\0b", 3));
  result = registry.Format("fake", "c", "d");
  EXPECT_TRUE(result.found && result.ok);
  // The output keeps the zero that the fake counted: "c:d" plus one zero makes 4 bytes.
  EXPECT_EQ(result.output, std::string("c:d\0", 4));
  result = registry.Test("fake", "", "nope");
  EXPECT_TRUE(result.found && !result.ok);
  EXPECT_EQ(result.error, "did not pass");
  result = registry.Send("fake", "", "m");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "relay said hello");
  result = registry.Send("fake", "fail", "m");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "relay refused");
}

// ---- Install -----------------------------------------------------------------

unsigned ModeOf(const std::string& path) {
  // Zero-initialised, so a failed stat gives mode 0; the mask keeps only the permission bits.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(PluginRegistryTest, InstallRecordsTheEntryAndKeepsTheFileReadOnly) {
  std::string result;
  const std::string bare = SenderEntry("snd");
  // A bare entry is framed as Block shows; on success, result holds the module's description.
  ASSERT_TRUE(registry.Install(bare, false, &result)) << result;
  EXPECT_EQ(result, "Appends the alert to a file (example)");
  EXPECT_EQ(test::ReadWhole(RegistrationFile()), Block(bare));
  // plugin.xml is left read-only (0444) after each write.
  EXPECT_EQ(ModeOf(RegistrationFile()), 0444u);
  EXPECT_EQ(InstallOutcome(true, result),
            "The component was added successfully.The component's description is:\r\n\r\n"
            "Appends the alert to a file (example)");

  // A text that is already a complete block is written as it is.
  const std::string blocked = "<Dll_Entry>" + SourceEntry("src") + "</Dll_Entry>";
  ASSERT_TRUE(registry.Install(blocked, false, &result)) << result;
  EXPECT_EQ(result, "Gathers a fixed text or the contents of a file (example)");
  // A text that is already a block is appended after the first with only a CRLF after it.
  EXPECT_EQ(test::ReadWhole(RegistrationFile()), Block(bare) + blocked + "\r\n");
  EXPECT_EQ(ModeOf(RegistrationFile()), 0444u);

  // What was installed comes back at the next start.
  PluginRegistry next(dir.path(), OwnModule{kOwnPath, "", &FakeResolve});
  next.Load();
  EXPECT_NE(next.Find("snd"), nullptr);
  EXPECT_NE(next.Find("src"), nullptr);
}

TEST_F(PluginRegistryTest, InstallFailuresExplainThemselvesAndRecordNothing) {
  std::string result;
  ASSERT_TRUE(registry.Install(SenderEntry("snd"), false, &result));
  const std::string recorded = test::ReadWhole(RegistrationFile());

  struct Case {
    std::string text;
    std::string result;
  };
  // Each case fails Install, and the reason follows a fixed prefix: a taken key, a missing Path,
  // an unloadable module, or a Description that returns an error. The file is then checked to be
  // unchanged.
  const Case cases[] = {
      {SenderEntry("snd"),
       "Addition of the component failed:\r\nThe plug-in was already installed."},
      {"<Type>send</Type><UniqueId>x</UniqueId>",
       "Addition of the component failed:\r\nThe required tag \"Path\" is missing."},
      {SenderEntry("gone", dir.File("gone.so")),
       "Addition of the component failed:\r\nUnable to load the plugin component"},
      {FakeEntry("mute", "send", "<Description>DescriptionFails</Description>"),
       "Addition of the component failed:\r\ncannot describe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(registry.Install(c.text, false, &result));
    EXPECT_EQ(result, c.result);
    // For a failure, InstallOutcome returns the result text unchanged.
    EXPECT_EQ(InstallOutcome(false, result), c.result);
  }
  EXPECT_EQ(test::ReadWhole(RegistrationFile()), recorded);

  // The command line installs with replace on.
  ASSERT_TRUE(registry.Install(SenderEntry("snd"), true, &result)) << result;
  // replace lets the taken key install again, and a second block for it is appended.
  EXPECT_EQ(test::ReadWhole(RegistrationFile()), recorded + Block(SenderEntry("snd")));
}

TEST_F(PluginRegistryTest, AnUnwritableRegistrationFileLeavesThePluginUsableForThisRun) {
  // A folder in its place cannot be opened for appending, whoever runs the test.
  std::filesystem::create_directory(RegistrationFile());
  std::string result;
  EXPECT_FALSE(registry.Install(SenderEntry("snd"), false, &result));
  EXPECT_EQ(result,
            "Addition of the component failed:\r\nUnable to open the plugin registration file.");
  // The record was registered and loads, even though writing the file failed.
  EXPECT_NE(registry.Find("snd"), nullptr);
}

TEST_F(PluginRegistryTest, InstallFromFileTakesTheFilesText) {
  const std::string file = dir.File("entry.txt");
  test::WriteWhole(file, "<Dll_Entry>\r\n" + SourceEntry("a") + "\r\n</Dll_Entry>\r\n<Dll_Entry>" +
                             SenderEntry("b") + "</Dll_Entry>");
  std::string result = "stale";
  // A missing file fails and empties result, which had held "stale".
  EXPECT_FALSE(registry.InstallFromFile(dir.File("missing.txt"), true, &result));
  EXPECT_EQ(result, "");
  ASSERT_TRUE(registry.InstallFromFile(file, true, &result)) << result;
  // Only the first entry registers at once; both do at the next start.
  EXPECT_NE(registry.Find("a"), nullptr);
  EXPECT_EQ(registry.Find("b"), nullptr);
  PluginRegistry next(dir.path(), OwnModule{kOwnPath, "", &FakeResolve});
  next.Load();
  EXPECT_NE(next.Find("a"), nullptr);
  EXPECT_NE(next.Find("b"), nullptr);
}

// ---- Load, Reload, List, Unload ------------------------------------------------

TEST_F(PluginRegistryTest, LoadTakesTheBuiltInListLastAndReloadAddsOnlyNewKeys) {
  // The file holds a key that the built-in list also has, a key of its own, and an entry of type
  // "bad", which is skipped.
  test::WriteWhole(RegistrationFile(), Block(SenderEntry("shared", "external.so")) +
                                           Block(SenderEntry("ext", "first.so")) +
                                           Block("<Type>bad</Type>"));
  // The built-in list adds "own" and a "shared" entry whose Path is the literal VELMORANT; the
  // lookups below show that both resolve to kOwnPath.
  PluginRegistry loaded(dir.path(),
                        OwnModule{kOwnPath,
                                  "<Dll_Entry>" + FakeEntry("own") + "</Dll_Entry>" +
                                      "<Dll_Entry><Type>send</Type><UniqueId>shared</UniqueId>"
                                      "<Path>VELMORANT</Path></Dll_Entry>",
                                  &FakeResolve});
  loaded.Load();
  EXPECT_EQ(loaded.Lookup("shared")->path(), kOwnPath) << "the built-in entry wins";
  EXPECT_EQ(loaded.Lookup("own")->path(), kOwnPath);
  EXPECT_EQ(loaded.Lookup("ext")->path(), "first.so");

  test::WriteWhole(RegistrationFile(),
                   Block(SenderEntry("ext", "second.so")) + Block(SenderEntry("new", "new.so")));
  loaded.Load();  // only while empty: changes nothing
  EXPECT_EQ(loaded.Lookup("new"), nullptr);
  // Reload adds only keys not yet present, so "ext" keeps first.so and built-in "shared" keeps its
  // path.
  loaded.ReloadRegistrationFile();
  EXPECT_EQ(loaded.Lookup("ext")->path(), "first.so");
  EXPECT_EQ(loaded.Lookup("new")->path(), "new.so");
  EXPECT_EQ(loaded.Lookup("shared")->path(), kOwnPath);
}

TEST_F(PluginRegistryTest, ListOffersTheLoadablePluginsOfAKindInKeyOrder) {
  // Of the send records, c-mute fails its description and d-gone cannot load, so List leaves both
  // out; e-source is of another kind.
  Registered(SenderEntry("b-sender"));
  Registered(FakeEntry("a-fake", "send"));
  Registered(FakeEntry("c-mute", "send", "<Description>DescriptionFails</Description>"));
  Registered(SenderEntry("d-gone", dir.File("gone.so")));
  Registered(SourceEntry("e-source"));
  // Results come in key order, so "a-fake" comes before "b-sender" although it was registered
  // later, and each comes with its description.
  const std::vector<PluginChoice> senders = registry.List(kSendPlugin);
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0].record->key(), "a-fake");
  EXPECT_EQ(senders[0].description, "fake description");
  EXPECT_EQ(senders[1].record->key(), "b-sender");
  EXPECT_EQ(senders[1].description, "Appends the alert to a file (example)");
  EXPECT_EQ(registry.List(kInformationPlugin).size(), 1u);
  EXPECT_TRUE(registry.List(kTestPlugin).empty());

  EXPECT_STREQ(PickerPrompt(kInformationPlugin),
               "Please select how the information should be gathered from the list below.");
  EXPECT_STREQ(PickerPrompt(kTestPlugin),
               "Please pick the test that needs to be performed from the list below.");
  EXPECT_STREQ(PickerPrompt(kFormatPlugin),
               "Please pick how the information should be formatted from the list below.");
  EXPECT_STREQ(PickerPrompt(kSendPlugin), "Please pick the delivery method from the list below.");
}

TEST_F(PluginRegistryTest, UnloadAllLeavesRecordsInUseWorking) {
  Registered(SourceEntry("src"));
  const auto held = registry.Find("src");
  ASSERT_NE(held, nullptr);
  // UnloadAll empties the registry, but a record that is still held keeps its module.
  registry.UnloadAll();
  EXPECT_EQ(registry.Find("src"), nullptr);
  std::string data, error;
  // The held record still calls into its module after the unload.
  ASSERT_TRUE(held->GetData("<text>still here</text>", &data, &error)) << error;
  EXPECT_EQ(data, "still here");
}

// Workers call two external plug-ins while another thread re-reads
// plugin.xml and replaces both records again and again.
TEST_F(PluginRegistryTest, CallsRunConcurrentlyWithReloadAndReplacement) {
  // Both plug-ins come from the file, so every reload finds their keys already present.
  test::WriteWhole(RegistrationFile(), Block(SourceEntry("src")) + Block(SenderEntry("snd")));
  registry.Load();
  const std::string out = dir.File("sent.txt");
  const std::string send_configuration = "<path>" + out + "</path>";
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  constexpr int kRounds = 20;

  std::atomic<int> failures{0};
  // Counts the workers that have not finished; the reloader loops until it reaches 0.
  std::atomic<int> running{kThreads};
  // Workers wait until one reload round is done, so even their first calls race with replacement.
  std::atomic<bool> go{false};
  std::atomic<int> rounds{0};
  std::atomic<int> sends{0};
  std::thread reloader([&] {
    while (running.load() > 0) {
      std::string key, error;
      registry.ReloadRegistrationFile();
      // Replaces both records each round, so they swap while calls through them are running.
      if (!registry.Register(SourceEntry("src"), true, &key, &error)) ++failures;
      if (!registry.Register(SenderEntry("snd"), true, &key, &error)) ++failures;
      // A new key each round grows the registry while lookups run.
      registry.Register(SenderEntry("extra-" + std::to_string(rounds.load())), false, &key, &error);
      ++rounds;
      go = true;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // At least kCalls calls each, and on until the records were replaced often.
      for (int i = 0; i < kCalls || rounds.load() < kRounds; ++i) {
        // Even iterations gather a unique text and check that it comes back unchanged; odd ones
        // append one line through the sender.
        if (i % 2 == 0) {
          const std::string text = std::to_string(t) + "-" + std::to_string(i);
          const PluginCallResult r = registry.GetData("src", "<text>" + text + "</text>");
          if (!r.found || !r.ok || r.output != text) ++failures;
        } else {
          const PluginCallResult r = registry.Send("snd", send_configuration, "line");
          if (!r.found || !r.ok) ++failures;
          // The count of sends builds the expected file content after the joins.
          ++sends;
        }
      }
      --running;
    });
  }
  for (auto& worker : workers) worker.join();
  // The reloader ends only after every worker has lowered running.
  reloader.join();

  EXPECT_EQ(failures.load(), 0);
  std::string expected;
  for (int i = 0; i < sends.load(); ++i) expected += "line\n";
  EXPECT_EQ(test::ReadWhole(out), expected) << "every send appended one whole line";
}

}  // namespace
}  // namespace vlm
