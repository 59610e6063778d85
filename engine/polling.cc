/*
 * Builds the polling input from a notification's schedule, query frequency, send period, last sent
 * time and each test's type, and asks PollingTime for the next poll. A notification without tests
 * never polls.
 */
#include "engine/polling.h"

namespace vlm {

bool RecordPollingTime(const AlertRecord& record, TimeStamp now, TimeStamp from,
                       TimeStamp plain_next, TimeStamp* poll_at) {
  if (record.tests.empty()) return false;
  PollingInput polling{.schedule = &record.schedule,
                       .query_frequency = record.query_frequency,
                       .send_period = record.send_period,
                       .sent_time = record.status.sent_time,
                       .test_types = {}};
  for (const Condition& test : record.tests) polling.test_types.push_back(test.type);
  return PollingTime(polling, now, from, plain_next, poll_at);
}

}  // namespace vlm
