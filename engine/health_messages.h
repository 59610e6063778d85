// Numbers of the string-table messages of the health bookkeeping, the
// outbox, the watchdog and the health check (4100-4199).
#pragma once

namespace vlm::msg {

inline constexpr int kHealthFailingCaption = 4100;    // name
inline constexpr int kHealthFailingText = 4101;       // name, runs, reason
inline constexpr int kHealthOverdueCaption = 4102;    // name
inline constexpr int kHealthOverdueText = 4103;       // name, due time
inline constexpr int kHealthRecoveredCaption = 4104;  // name
inline constexpr int kHealthRecoveredText = 4105;     // name, failed runs
inline constexpr int kHealthRunsAgainText = 4106;     // name
inline constexpr int kHealthFileUnreadable = 4107;    // path, reason
inline constexpr int kHealthFileUnwritable = 4108;    // path, reason
inline constexpr int kHealthSenderFailed = 4109;      // caption, reason
inline constexpr int kMissedAtStart = 4110;           // name, id, due time
inline constexpr int kMissedAtStartCaption = 4111;    // count
inline constexpr int kOutboxKept = 4120;              // name, id, sender, reason
inline constexpr int kOutboxUnwritable = 4121;        // name, id, reason, whole message
inline constexpr int kOutboxDeliveredLate = 4122;     // name, id, delay
// The senders' " (retry after: %s)" hint in a failure's reason.
inline constexpr int kOutboxRetryAfterHint = 4245;
inline constexpr int kOutboxExpired = 4123;         // name, id, hours, message
inline constexpr int kOutboxDropped = 4124;         // name, id, bound, message
inline constexpr int kOutboxDiscarded = 4125;       // name, id
inline constexpr int kOutboxJournalDamaged = 4126;  // path, records skipped
inline constexpr int kOutboxRetryFailed = 4127;     // name, id, attempt, reason
inline constexpr int kOutboxNotWaiting = 4128;
inline constexpr int kRunStuck = 4130;        // name, id, seconds
inline constexpr int kRunStuckReason = 4131;  // seconds
inline constexpr int kRunStuckEnded = 4132;   // name, id
inline constexpr int kRunGivenUp = 4133;
inline constexpr int kHealthOk = 4140;
inline constexpr int kHealthDegraded = 4141;  // failing, overdue, undelivered
inline constexpr int kHealthNotRunning = 4142;

}  // namespace vlm::msg
