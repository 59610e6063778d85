// The helpers the built-in entry points share, and their guard: an entry
// point whose work throws hands the host an error text and throws nothing.
#include "builtin/entry_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/run_open_post.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "plugins/builtin_keys.h"
#include "plugins/file_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using builtin::Guarded;

// What a call handed back, given back through DeleteStr as the host does.
std::string Take(char* text) {
  // A null result becomes (null) so the comparison fails visibly, instead of building a string
  // from a null pointer.
  const std::string copy = text != nullptr ? text : "(null)";
  // Freed with DeleteStr, the same call the host uses for texts an entry hands back.
  builtin::DeleteStr(text);
  return copy;
}

// Three kinds of throw: a std::runtime_error with a message, std::bad_alloc, and a value that is
// no exception class.
char* ThrowsRuntimeError(const char*, char**) { throw std::runtime_error("the work broke"); }
char* ThrowsBadAlloc(const char*, char**) { throw std::bad_alloc(); }
char* ThrowsSomethingElse(const char*, char**) { throw 42; }
char* Succeeds(const char* configuration, char** text) {
  return builtin::ReturnText(configuration, text);
}
// Clean-up entries take the configuration and return an int, zero on success.
int CleanupThrows(const char*) { throw std::runtime_error("the clean-up broke"); }
int CleanupSucceeds(const char*) { return 0; }

// Compile-time check that the guard's Call is noexcept for both entry shapes, even when the
// wrapped work throws.
static_assert(noexcept(Guarded<&ThrowsRuntimeError>::Call(nullptr, nullptr)));
static_assert(noexcept(Guarded<&CleanupThrows>::Call(nullptr)));

TEST(EntryGuard, AnEntryWhoseWorkThrowsReturnsAnErrorTextAndThrowsNothing) {
  using Entry = char* (*)(const char*, char**);
  // A runtime_error maps to kEntryFailed with its what() text, bad_alloc to kOutOfMemory, and
  // anything else to kEntryFailedUnknown.
  const struct {
    Entry entry;
    std::string error;
  } cases[] = {
      {&Guarded<&ThrowsRuntimeError>::Call, FormatMessage(msg::kEntryFailed, "the work broke")},
      {&Guarded<&ThrowsBadAlloc>::Call, Message(msg::kOutOfMemory)},
      {&Guarded<&ThrowsSomethingElse>::Call, Message(msg::kEntryFailedUnknown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    char* text = nullptr;
    char* error = nullptr;
    // The return value is the error text; a null return means success, as in the pass-through
    // test.
    EXPECT_NO_THROW(error = c.entry("configuration", &text));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(Take(error), c.error);
    // A failing entry leaves the output untouched, so the host frees nothing but the error.
    EXPECT_EQ(text, nullptr);
  }
}

TEST(EntryGuard, AnEntryThatDoesNotThrowIsPassedThrough) {
  char* text = nullptr;
  EXPECT_EQ(Guarded<&Succeeds>::Call("described", &text), nullptr);
  EXPECT_EQ(Take(text), "described");
}

TEST(EntryGuard, ACleanupWhoseWorkThrowsReportsAFailure) {
  int result = 0;
  EXPECT_NO_THROW(result = Guarded<&CleanupThrows>::Call("configuration"));
  // A throwing clean-up reports kEntryStopped, which differs from the 0 of success.
  EXPECT_EQ(result, builtin::kEntryStopped);
  EXPECT_NE(result, 0);
  EXPECT_EQ(Guarded<&CleanupSucceeds>::Call("configuration"), 0);
}

TEST(EntryHelpers, ReturnTextHandsOverACopy) {
  char* text = nullptr;
  EXPECT_EQ(builtin::ReturnText("a text", &text), nullptr);
  // The returned pointer owns its own copy, which is freed through DeleteStr.
  EXPECT_EQ(Take(text), "a text");
}

TEST(EntryHelpers, ReturnBytesHandsOverTheBytesOrNothing) {
  // Starts as a non-null pointer and a size of -1, so the test shows both are overwritten.
  char* data = reinterpret_cast<char*>(1);
  int size = -1;
  // An embedded NUL is kept and counted: size is 3, not 1.
  EXPECT_EQ(builtin::ReturnBytes(std::string("a\0b", 3), &data, &size), nullptr);
  ASSERT_EQ(size, 3);
  EXPECT_EQ(std::string(data, 3), std::string("a\0b", 3));
  builtin::DeleteStr(data);
  // Empty bytes give a null pointer and size 0, so there is nothing to free.
  EXPECT_EQ(builtin::ReturnBytes("", &data, &size), nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
}

std::string DescribeTheConfiguration(std::string_view configuration) {
  return "configured: " + std::string(configuration);
}
std::string DescribeThePlugIn() { return "a plug-in"; }

// Describe takes either description shape; a null configuration reaches the function as empty,
// giving configured: with nothing after it.
TEST(EntryHelpers, DescribeHandsOverTheDescription) {
  char* text = nullptr;
  EXPECT_EQ(builtin::Describe(&DescribeThePlugIn, &text), nullptr);
  EXPECT_EQ(Take(text), "a plug-in");
  EXPECT_EQ(builtin::Describe(&DescribeTheConfiguration, "x", &text), nullptr);
  EXPECT_EQ(Take(text), "configured: x");
  EXPECT_EQ(builtin::Describe(&DescribeTheConfiguration, nullptr, &text), nullptr);
  EXPECT_EQ(Take(text), "configured: ");
}

// Real entry points reached as the engine reaches them, through the registry
// and the program's own module, with work that throws.

class ThrowingStarter : public ProcessStarter {
 public:
  // Throws on every start, so entries that start programs meet an exception from their own work.
  bool Start(const StartRequest&, std::unique_ptr<Process>*, std::string*) override {
    throw std::runtime_error("the starter broke");
  }
};

class ThrowingEntries : public ::testing::Test {
 protected:
  ThrowingEntries() { registry.Load(); }
  // Clears the process-wide context the tests install, so later tests start without it.
  ~ThrowingEntries() override { SetBuiltinContext(nullptr); }

  test::TempDir dir;
  // Declared after dir, whose path it reads.
  PluginRegistry registry{dir.path(), BuiltinModule("/usr/lib/velmorant/velmorant")};
};

TEST_F(ThrowingEntries, EntriesThatStartProgramsReturnTheErrorWhenStartingThrows) {
  ThrowingStarter starter;
  auto context = std::make_shared<BuiltinContext>();
  // The context holds a raw pointer to starter, which lives until the end of the test body.
  context->processes = &starter;
  SetBuiltinContext(context);

  FileSourceConfig file;
  file.path = dir.File("out.txt");
  file.app = "/opt/tools/fetch";
  const std::string run = WriteRunConfig({"/opt/tools/notify", "", "", false, false});
  // Each call below must return this error, found but not ok, and throw nothing.
  const std::string expected = FormatMessage(msg::kEntryFailed, "the starter broke");

  PluginCallResult r;
  EXPECT_NO_THROW(r = registry.GetData(kFileSourceKey, WriteFileSourceConfig(file)));
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, expected);
  EXPECT_NO_THROW(r = registry.Format(kMessageFileKey, WriteFileSourceConfig(file), "data"));
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, expected);
  EXPECT_NO_THROW(r = registry.Test(kTestRunKey, run, "data"));
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, expected);
  EXPECT_NO_THROW(r = registry.Send(kSendRunKey, run, "alert"));
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, expected);
  EXPECT_NO_THROW(r = registry.Send(kSendOpenKey, WriteOpenConfig({"/tmp/report.pdf", false}), ""));
  EXPECT_TRUE(r.found && !r.ok);
  EXPECT_EQ(r.error, expected);
}

TEST_F(ThrowingEntries, TheMailSenderReturnsTheErrorWhenReadingTheSenderThrows) {
  auto context = std::make_shared<BuiltinContext>();
  // Reading the sender address throws; both the mail and SMS senders read it, so both must return
  // its message.
  context->sender_address = []() -> std::string { throw std::runtime_error("no settings"); };
  SetBuiltinContext(context);
  for (const char* key : {kMailSenderKey, kSmsSenderKey}) {
    SCOPED_TRACE(key);
    PluginCallResult r;
    EXPECT_NO_THROW(r = registry.Send(key, "", "alert"));
    EXPECT_TRUE(r.found && !r.ok);
    EXPECT_EQ(r.error, FormatMessage(msg::kEntryFailed, "no settings"));
  }
}

}  // namespace
}  // namespace vlm
