// Updating a notification from its publisher ("Update Alerter"): the
// notification directory gives the newest text of a published notification
// by its universal id, and the parts the publisher controls (its `protect`
// bits) are taken over.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"
#include "plugins/http_request.h"
#include "ui/ui_host.h"

namespace vlm {

// Bits of `protect`: the parts the publisher controls.
inline constexpr int kProtectSource = 1;
inline constexpr int kProtectConditions = 2;
inline constexpr int kProtectFormat = 4;
inline constexpr int kProtectStartDate = 8;
inline constexpr int kProtectSender = 16;

// Whether the publisher keeps `part` (one of the bits above): the property
// sheets then refuse to change it.
inline bool KeptByPublisher(const AlertRecord& record, int part) {
  return (record.protect & part) != 0;
}

// The directory's base address: registry value options\directoryUrl; empty
// when the command is not offered.
std::string DirectoryUrl(const WebUiHost& host);
// "<base>get_alerterid.asp?id=<universal id>&ver=2.1", the id escaped.
std::string PublisherUpdateUrl(std::string_view base, std::string_view universal_id);

// The local notification with the published name and, by the local
// protect bits, the published source, conditions, formatter, sender and
// start date (the local time of day stays).
AlertRecord TakeOverPublished(const AlertRecord& local, const AlertRecord& published);

// Requests the published text, takes it over, saves and reschedules.
// False with the reason.
bool UpdateFromPublisher(const WebUiHost& host, std::string_view id, const HttpOptions& http,
                         AlertRecord* updated, std::string* error);

}  // namespace vlm
