#include "engine/schedule.h"

namespace vlm {

NextAnswer NextOccurrence(const ScheduleRecord&, TimeStamp, TimeStamp*) {
  return NextAnswer::kUnknownType;
}
bool PollingTime(const PollingInput&, TimeStamp, TimeStamp, TimeStamp, TimeStamp*) { return false; }
ScheduleRecord ReadSchedule(std::string_view, bool, TimeStamp now) {
  ScheduleRecord s;
  s.start = now;
  s.end = now;
  s.create_time = now;
  return s;
}
void WriteSchedule(const ScheduleRecord&, std::string*) {}
std::string DescribeSchedule(const ScheduleRecord&, bool) { return {}; }
int ValidateSchedule(const ScheduleRecord&, int* warning) {
  *warning = 0;
  return 0;
}

}  // namespace vlm
