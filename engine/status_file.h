// The status file beside each alert file ("<alert file>.sts"): the
// notification's run-time state, enciphered with the file context.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"
#include "platform/disk.h"

namespace vlm {

// The plain text of a status, CR LF lines with tab indentation.
std::string StatusText(const AlertStatus& status);

// Reads the fields present in `text` over `status`; missing or unreadable
// fields keep their values. A text without an alertstatus element changes
// nothing.
void ParseStatusText(std::string_view text, AlertStatus* status);

// The bytes of a status file: the text enciphered with the file context.
std::string StatusFileBytes(const AlertStatus& status);

// Writes the status file whole (atomically). False with a reason on failure.
bool WriteStatusFile(Disk& disk, const std::string& path, const AlertStatus& status,
                     std::string* error);

// Reads the status file over `status`. False only when the file cannot be
// read; the status is then left as it was.
bool ReadStatusFile(Disk& disk, const std::string& path, AlertStatus* status);

}  // namespace vlm
