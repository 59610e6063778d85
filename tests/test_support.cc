/*
 * Helpers shared by the tests. TempDir makes a folder with mkdtemp and removes it recursively.
 * FixedClock swaps the global clock source for one that returns an atomic value. At, FixturePath
 * and the whole-file read and write are small utilities. Each FixedClock restores the source it
 * replaced, so nested clocks must be destroyed in reverse order of creation.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlm::test {
namespace {
// One value for all FixedClock instances, so a later clock or Set overwrites what an earlier one
// put in place.
std::atomic<TimeStamp> g_fixed_now{0};
TimeStamp FixedNow() { return g_fixed_now.load(); }
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/velmorant-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

FixedClock::FixedClock(TimeStamp now) {
  g_fixed_now.store(now);
  previous_ = SetClockSource(&FixedNow);
}

FixedClock::~FixedClock() { SetClockSource(previous_); }

void FixedClock::Set(TimeStamp now) { g_fixed_now.store(now); }

TimeStamp At(int year, int month, int day, int hour, int minute, int second) {
  CalendarTime f;
  f.year = year;
  f.month = month;
  f.day = day;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  TimeStamp out = 0;
  // EXPECT, so a bad date still returns 0 and the test goes on to report its own failures.
  EXPECT_TRUE(FromCalendar(f, &out)) << year << "-" << month << "-" << day;
  return out;
}

std::string FixturePath(const std::string& name) {
  return std::string(VELMORANT_FIXTURES) + "/" + name;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteWhole(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace vlm::test
