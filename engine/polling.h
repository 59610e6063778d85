// The polling rule applied to a notification: where the engine queues a
// notification with tests, and where health expects it to have run, must
// agree, so both ask here.
#pragma once

#include "engine/alert_record.h"
#include "platform/timestamp.h"

namespace vlm {

// PollingTime (engine/schedule.h) for `record`: true, with `*poll_at`, when
// a notification with tests polls today; false for one without tests.
bool RecordPollingTime(const AlertRecord& record, TimeStamp now, TimeStamp from,
                       TimeStamp plain_next, TimeStamp* poll_at);

}  // namespace vlm
