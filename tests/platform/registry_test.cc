/*
 * Tests Registry, which keeps keys and named string values in a sectioned text file: each key path
 * is a bracketed header and each value a name=value line below it. Fixture cases use a file under
 * a temporary directory; Set asserts success and Get turns a failed lookup into nullopt. The cases
 * check the exact text written, escaping, case-insensitive matching, deletes, hand-edited files
 * whose other lines must survive a write, outside edits, refused names, file mode, disk failures
 * through MemoryDisk, concurrent writers and DefaultPath.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory_disk.h"
#include "test_support.h"

namespace vlm {
namespace {

const std::string kMail = std::string(kVelmorantKey) + "\\mail";

class RegistryTest : public ::testing::Test {
 protected:
  // The subdirectory does not exist at first, so the first successful write has to create it.
  std::string Path() const { return dir_.File("velmorant/registry.ini"); }
  std::string FileText() const { return test::ReadWhole(Path()); }
  // ASSERT_TRUE in a void helper ends only the helper, not the calling test.
  void Set(Registry& r, std::string_view key, std::string_view name, std::string_view value) {
    std::string error;
    ASSERT_TRUE(r.SetValue(key, name, value, &error)) << error;
  }
  std::optional<std::string> Get(Registry& r, std::string_view key, std::string_view name) {
    std::string value;
    if (!r.GetValue(key, name, &value)) return std::nullopt;
    return value;
  }

  test::TempDir dir_;
};

TEST_F(RegistryTest, SetGetDeleteRoundTrip) {
  Registry registry(Path());
  EXPECT_EQ(Get(registry, kMail, "server"), std::nullopt);  // no file yet
  EXPECT_FALSE(registry.KeyExists(kMail));
  Set(registry, kMail, "server", "smtp.example.org");
  Set(registry, kMail, "port", "25");
  // Values appear in the order they were set, with LF line ends, under one header for the key.
  EXPECT_EQ(FileText(),
            "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\mail]\n"
            "server=smtp.example.org\nport=25\n");

  // All state lives in the file, so a second instance on the same path sees the first one's
  // writes.
  Registry other(Path());
  EXPECT_EQ(Get(other, kMail, "server"), "smtp.example.org");
  EXPECT_EQ(other.ValueNames(kMail), (std::vector<std::string>{"server", "port"}));
  EXPECT_TRUE(other.KeyExists(kMail));
  // A key with no header of its own counts as existing when a stored key lies below it.
  EXPECT_TRUE(other.KeyExists(kVelmorantKey));  // a parent of a stored key

  std::string error;
  ASSERT_TRUE(registry.DeleteValue(kMail, "server", &error)) << error;
  EXPECT_EQ(Get(registry, kMail, "server"), std::nullopt);
  EXPECT_EQ(Get(other, kMail, "port"), "25");
  EXPECT_TRUE(registry.DeleteValue(kMail, "server", &error)) << "deleting nothing succeeds";
  EXPECT_TRUE(registry.DeleteKey(kMail + "\\none", &error));
}

TEST_F(RegistryTest, ValuesKeepBackslashesLineBreaksAndBlanks) {
  // Each value holds something that would otherwise end the line, look like a header, comment or
  // separator, or lose its blanks.
  const std::string values[] = {
      "C:\\temp\\", "two\r\nlines", "\\n is not a line break", "",      "  blanks  ",
      "a=b=c",      "[not a key]",  "; not a comment",         "\\\\r",
  };
  {
    Registry registry(Path());
    for (size_t i = 0; i < std::size(values); ++i) {
      Set(registry, kMail, "v" + std::to_string(i), values[i]);
    }
  }
  const std::string text = FileText();
  // Backslashes are doubled and CR and LF are written as the two-character sequences \r and \n, so
  // each value stays on one line.
  EXPECT_NE(text.find("v0=C:\\\\temp\\\\\n"), std::string::npos) << text;
  EXPECT_NE(text.find("v1=two\\r\\nlines\n"), std::string::npos) << text;
  // One header line plus one line per value shows that no value added a line break.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + std::ssize(values));
  EXPECT_EQ(text.find('\r'), std::string::npos);

  Registry registry(Path());
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(Get(registry, kMail, "v" + std::to_string(i)), values[i]) << i;
  }
}

TEST_F(RegistryTest, NamesCompareCaseInsensitivelyAndKeepFirstCase) {
  Registry registry(Path());
  Set(registry, kMail, "SmtpServer", "a");
  // Key path and value name both match regardless of letter case; the value is replaced, but the
  // stored name keeps the case of its first write.
  Set(registry, "hkey_local_machine\\SOFTWARE\\velmorant\\MAIL", "SMTPSERVER", "b");
  EXPECT_EQ(Get(registry, "HKEY_LOCAL_MACHINE\\software\\Velmorant\\Mail", "smtpserver"), "b");
  EXPECT_EQ(registry.ValueNames(kMail), std::vector<std::string>{"SmtpServer"});
  EXPECT_EQ(FileText(), "[" + kMail + "]\nSmtpServer=b\n");
  // Only A-Z fold: other bytes compare as they are.
  Set(registry, kMail, "\xC3\x84", "x");
  EXPECT_EQ(Get(registry, kMail, "\xC3\xA4"), std::nullopt);
}

TEST_F(RegistryTest, DeleteKeyRemovesKeysBelowButNotSiblings) {
  Registry registry(Path());
  Set(registry, kMail, "a", "1");
  Set(registry, kMail + "\\accounts\\first", "b", "2");
  Set(registry, kMail + "box", "c", "3");
  std::string error;
  // DeleteKey matches the key in any case and removes every key below it, but kMail + "box" only
  // shares leading text with no backslash after it, so it stays.
  ASSERT_TRUE(registry.DeleteKey(std::string(kVelmorantKey) + "\\MAIL", &error)) << error;
  EXPECT_FALSE(registry.KeyExists(kMail));
  EXPECT_FALSE(registry.KeyExists(kMail + "\\accounts"));
  EXPECT_EQ(Get(registry, kMail + "\\accounts\\first", "b"), std::nullopt);
  EXPECT_EQ(Get(registry, kMail + "box", "c"), "3");
  // The parent still exists because the surviving sibling lies below it.
  EXPECT_TRUE(registry.KeyExists(kVelmorantKey));
}

TEST_F(RegistryTest, HandEditedFileReadsAndKeepsItsCommentsOnWrite) {
  ::mkdir(dir_.File("velmorant").c_str(), 0700);
  // The file mixes CRLF and LF endings, comments, a value before any section, blanks inside the
  // header and around a name, a meaningless line, an empty header, a nameless value, the same key
  // twice with a repeated name, and a last line with no newline.
  test::WriteWhole(Path(),
                   "; written by hand\r\n"
                   "stray=before any section\r\n"
                   "\r\n"
                   "[ " +
                       kMail +
                       " ]\r\n"
                       "# the outgoing server\r\n"
                       "  server =smtp.example.org\r\n"
                       "this line means nothing\r\n"
                       "[]\r\n"
                       "=no name\r\n"
                       "[" +
                       kMail +
                       "]\r\n"
                       "port=587\r\n"
                       "SERVER=second copy\r\n"
                       "[" +
                       std::string(kVelmorantKey) +
                       "\\settings]\n"
                       "ver=2.1");
  Registry registry(Path());
  // Blanks around the header text and the name are dropped, and of the two server lines the first
  // one wins.
  EXPECT_EQ(Get(registry, kMail, "server"), "smtp.example.org");
  EXPECT_EQ(Get(registry, kMail, "port"), "587");
  EXPECT_EQ(Get(registry, std::string(kVelmorantKey) + "\\settings", "ver"), "2.1");
  EXPECT_EQ(Get(registry, kMail, "stray"), std::nullopt);
  // Values from both copies of the header belong to one key, and names keep the order of their
  // first appearance.
  EXPECT_EQ(registry.ValueNames(kMail), (std::vector<std::string>{"server", "port"}));

  Set(registry, kMail, "server", "new");
  Set(registry, kMail, "user", "me");
  const std::string text = FileText();
  for (const char* kept : {"; written by hand", "# the outgoing server", "this line means nothing",
                           "port=587", "ver=2.1"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  // The new name goes right after the key's existing value line, and the lines written use LF
  // endings.
  EXPECT_NE(text.find("server=new\nuser=me\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("second copy"), std::string::npos) << "one value, one line";
  EXPECT_EQ(Get(registry, kMail, "server"), "new");
}

TEST_F(RegistryTest, OutsideEditsBetweenCallsAreSeenAndKept) {
  Registry registry(Path());
  Set(registry, kMail, "a", "1");
  EXPECT_EQ(Get(registry, kMail, "a"), "1");
  // Same length, so only the content tells the change.
  test::WriteWhole(Path(), "[" + kMail + "]\na=2\n[other]\nx=y\n");
  EXPECT_EQ(Get(registry, kMail, "a"), "2");
  Set(registry, kMail, "b", "3");
  // The write merges into the edited text, keeping the [other] section and placing b after a.
  EXPECT_EQ(FileText(), "[" + kMail + "]\na=2\nb=3\n[other]\nx=y\n");
}

TEST_F(RegistryTest, RefusesKeysAndNamesThatWouldNotReadBack) {
  Registry registry(Path());
  // Each pair breaks one rule: an empty key, a key with a line break or leading blank, an empty
  // name, or a name holding '=' or CR, starting with a blank, or starting with '[', ';' or '#',
  // which would read back as a header or comment.
  const std::pair<std::string, std::string> bad[] = {
      {"", "name"},    {"a\nb", "name"}, {" a", "name"}, {kMail, ""},   {kMail, "a=b"},
      {kMail, "a\rb"}, {kMail, " a"},    {kMail, "[a"},  {kMail, ";a"}, {kMail, "#a"},
  };
  for (const auto& [key, name] : bad) {
    std::string error;
    EXPECT_FALSE(registry.SetValue(key, name, "v", &error)) << key << "/" << name;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(test::ReadWhole(Path()).empty());
}

TEST_F(RegistryTest, FileIsPrivateToItsOwner) {
  Registry registry(Path());
  Set(registry, kMail, "password", "secret");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // 0600: read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file that is there but cannot be read must not be replaced by one that
// holds only the new value.
TEST_F(RegistryTest, UnreadableFileIsNeverOverwritten) {
  test::MemoryDisk disk;
  const std::string path = "/config/registry.ini";
  disk.Put(path, "[Software\\Velmorant\\mail]\r\nold=1\r\n");
  disk.FailAlways(test::MemoryDisk::Op::kRead, path, "cannot read: permission denied");
  Registry registry(path, disk);
  std::string error;
  EXPECT_FALSE(registry.SetValue(kMail, "a", "1", &error));
  EXPECT_NE(error.find("permission denied"), std::string::npos);
  EXPECT_FALSE(registry.DeleteKey(kMail, &error));
  // Neither refused call wrote this path or any other file, and the old bytes are unchanged.
  EXPECT_EQ(disk.Files(), std::vector<std::string>{path});
  EXPECT_EQ(disk.Contents(path), "[Software\\Velmorant\\mail]\r\nold=1\r\n");
}

TEST_F(RegistryTest, WriteFailureIsReported) {
  // A regular file where the directory should be makes the write fail, and the error names that
  // path.
  test::WriteWhole(dir_.File("plain-file"), "x");
  Registry registry(dir_.File("plain-file/registry.ini"));
  std::string error;
  EXPECT_FALSE(registry.SetValue(kMail, "a", "1", &error));
  EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
}

TEST_F(RegistryTest, WritesFromManyThreadsAreAllKept) {
  Registry registry(Path());
  std::vector<std::thread> threads;
  // Four threads each set 20 distinct names, 80 in all; a missing name would mean one write
  // replaced the file with content lacking another thread's value.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 20; ++i) {
        std::string error, value;
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(registry.SetValue(kMail, name, name, &error)) << error;
        EXPECT_TRUE(registry.GetValue(kMail, name, &value));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Registry(Path()).ValueNames(kMail).size(), 80u);
}

// Restores an environment variable on destruction.
class EnvGuard {
 public:
  // The old value is copied because a later setenv can invalidate getenv's pointer; name_ is only
  // a pointer and must outlive the guard.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    // A variable that was unset before is unset again rather than left set to empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(RegistryTest, DefaultPathFollowsTheEnvironment) {
  // The guards are destroyed in reverse order at the end of the test, restoring all three
  // variables.
  EnvGuard own("VELMORANT_REGISTRY"), config("XDG_CONFIG_HOME"), home("HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc/xdg-own", 1);
  ::setenv("VELMORANT_REGISTRY", "/srv/velmorant.ini", 1);
  EXPECT_EQ(Registry::DefaultPath(), "/srv/velmorant.ini");
  ::unsetenv("VELMORANT_REGISTRY");
  EXPECT_EQ(Registry::DefaultPath(), "/etc/xdg-own/velmorant/registry.ini");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // invalid, ignored
  // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
  EXPECT_EQ(Registry::DefaultPath(), "/home/someone/.config/velmorant/registry.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Registry::DefaultPath(), "/home/someone/.config/velmorant/registry.ini");
}

}  // namespace
}  // namespace vlm
