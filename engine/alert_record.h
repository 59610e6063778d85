// One notification in memory: identity, the four plug-in slots, the tests,
// the schedule, counters, options and its run-time status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/conditions.h"
#include "engine/schedule.h"
#include "platform/timestamp.h"
#include "plugins/builtin_keys.h"

namespace vlm {

// A plug-in key and the configuration string only that plug-in reads.
struct PluginSlot {
  std::string key;
  std::string configuration;
  bool operator==(const PluginSlot&) const = default;
};

// Run-time state, kept in the status file beside the alert file.
struct AlertStatus {
  std::uint16_t state = 0;  // 0 active; anything else: no longer processed
  std::int32_t sent_number = 0;
  TimeStamp sent_time = 0;   // 0 = never
  TimeStamp query_time = 0;  // 0 = never
  std::string historic_data;
  std::string sent_ones;  // "%d," keys of recently sent messages
  bool operator==(const AlertStatus&) const = default;
};

struct AlertRecord {
  std::string id;
  PluginSlot information_source;
  std::vector<Condition> tests;  // in the order they run
  PluginSlot format;
  PluginSlot send;
  PluginSlot fail_notice_config;
  ScheduleRecord schedule;
  std::int32_t protect = 0;
  std::uint16_t query_frequency = 10;
  std::string name;
  std::string description;
  std::int32_t send_limit = 0;
  std::int32_t duplicate_check = 0;
  std::uint16_t encode_type = 0;
  bool fail_notice = false;
  std::string fail_string;
  std::int32_t info_gather_retry = 0;
  std::int32_t send_retry = 0;
  std::int32_t send_period = 0;
  std::string play_file;
  std::string script_delete;
  std::string html_test_wizard;
  std::string universal_id;
  std::string vendor;

  AlertStatus status;
};

}  // namespace vlm
