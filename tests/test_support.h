// Helpers shared by the tests: temporary folders that clean up after
// themselves, a fixed clock, fixture paths.
#pragma once

#include <string>

#include "platform/timestamp.h"

namespace vlm::test {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Puts a fixed "now" in place for the lifetime of the object.
class FixedClock {
 public:
  explicit FixedClock(TimeStamp now);
  ~FixedClock();
  void Set(TimeStamp now);

 private:
  ClockSource previous_;
};

// Builds a time stamp from calendar fields; fails the test on bad fields.
TimeStamp At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

std::string FixturePath(const std::string& name);
std::string ReadWhole(const std::string& path);
void WriteWhole(const std::string& path, const std::string& contents);

}  // namespace vlm::test
