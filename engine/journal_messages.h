// Numbers of the string-table messages of the status journal.
#pragma once

namespace vlm::msg {

inline constexpr int kJournalCheckpointFailed = 4400;  // count, reason
inline constexpr int kJournalCheckpointWorks = 4401;
inline constexpr int kJournalAppendFailed = 4402;  // path, reason

}  // namespace vlm::msg
