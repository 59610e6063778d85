/*
 * Runs one notification through gathering, testing, formatting and sending, updating its status
 * and adding one step log per stage to the run log. RunPipeline calls the stages in that order and
 * stops at the first that holds or fails the run; failed gathers and sends also send a failure
 * notice. Gather and Send repeat their plug-in call through WithRetries, while Format and the
 * notice call once.
 */
#include "engine/pipeline.h"

#include <algorithm>

#include "content/condition_pick.h"
#include "content/conditions.h"
#include "engine/activity_log.h"
#include "engine/run_report.h"
#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/run_context.h"

namespace vlm {
namespace {

// Calls `call` until it succeeds or the extra attempts are used up, logging
// each failure and each retry. A plug-in that cannot be found is not retried.
template <typename Call>
bool WithRetries(int retries, int failed_id, int retry_id, std::string* step, Call call,
                 PluginCallResult* result) {
  *result = call();
  // The first call is made before the loop, so with `retries` of 2 the calls go: fail (attempt 1),
  // retry, fail (2), retry, fail (3), and 3 > 2 ends it. That is at most retries + 1 calls, and a
  // single call when retries is 0 or negative.
  for (int attempt = 1;; ++attempt) {
    if (!result->found) {
      *step += Message(msg::kPluginMissing);
      return false;
    }
    if (result->ok) return true;
    *step += FormatMessage(failed_id, result->error.c_str());
    if (attempt > retries) return false;
    *step += FormatMessage(retry_id, attempt);
    *result = call();
  }
}

// The reason a failed call gives, for those who show it in one line.
std::string FailureReason(const PluginCallResult& result) {
  return result.found ? result.error : Message(msg::kPluginMissing);
}

// Calls the information source's GetData with the record's gather retry count and writes the
// outcome into `step`. On failure only `reason` is set and `data` is left alone.
bool Gather(const PipelineContext& cx, const AlertRecord& r, std::string* step, std::string* data,
            std::string* reason) {
  const PluginSlot& slot = r.information_source;
  PluginCallResult result;
  if (!WithRetries(
          r.info_gather_retry, msg::kRunGatherFailed, msg::kRunGatherRetry, step,
          [&] { return cx.plugins->GetData(slot.key, slot.configuration); }, &result)) {
    *reason = FailureReason(result);
    return false;
  }
  *data = std::move(result.output);
  // With log_data 10 and 25 bytes gathered, the first 10 bytes are logged. substr clamps to the
  // data length, so a larger log_data shows all of it.
  if (cx.log_data > 0 && !data->empty()) {
    const std::string shown = data->substr(0, static_cast<size_t>(cx.log_data));
    *step += FormatMessage(msg::kRunGatheredData, shown.c_str());
  } else {
    *step += Message(msg::kRunGathered);
  }
  return true;
}

// The tests run through the one evaluator of a test list: plug-in tests
// reach the plug-ins, built-in ones the context's evaluator. An empty list
// passes without a step log.
bool Test(const PipelineContext& cx, AlertRecord* r, std::string_view data, std::string* run_log,
          RunReport* report) {
  const PluginTester plugins = [&cx](const std::string& key, const std::string& configuration,
                                     std::string_view test_data) {
    const PluginCallResult result = cx.plugins->Test(key, configuration, test_data);
    return PluginTestOutcome{result.found, result.ok, result.ok ? result.output : result.error};
  };
  const BuiltinTester builtins = [&cx](const Condition& test, std::string_view test_data,
                                       std::string* history, std::string* messages) {
    if (cx.conditions != nullptr)
      return cx.conditions->Evaluate(test, test_data, history, messages);
    AppendEntry(messages, FormatMessage(msg::kTestUnavailable, test.type));
    return false;
  };
  std::string log;
  const bool passed =
      EvaluateAll(r->tests, &r->status.historic_data, data, plugins, &log, builtins);
  if (!log.empty()) AppendEntry(run_log, log);
  if (report != nullptr) {
    // Every tagged test's value, whether or not the list got that far: the
    // value is in the data either way.
    std::string value;
    for (const Condition& test : r->tests) {
      if (PickConditionValue(data, test, &value)) report->values.push_back({test.tag, value});
    }
  }
  return passed;
}

// Makes one call, with no retries. `data` becomes the built message only on success. When the
// plug-in is missing or fails, `data` keeps the gathered text and RunPipeline still sends it.
void Format(const PipelineContext& cx, const AlertRecord& r, std::string* data,
            std::string* run_log) {
  std::string step = Message(msg::kRunBuilding);
  PluginCallResult result = cx.plugins->Format(r.format.key, r.format.configuration, *data);
  if (!result.found) {
    step += Message(msg::kPluginMissing);
  } else if (result.ok) {
    step += Message(msg::kRunBuilt);
    *data = std::move(result.output);
  } else {
    step += FormatMessage(msg::kRunBuildFailed, result.error.c_str());
  }
  AppendEntry(run_log, step);
}

enum class SendResult { kSent, kDuplicate, kFailed };

// Returns kDuplicate before any plug-in call when the message's key is already listed. Only a
// successful send plays the sound, stamps and counts the send, records the key and may set the
// state, so a failed message is not a duplicate next time.
SendResult Send(const PipelineContext& cx, AlertRecord* r, const std::string& message,
                std::string* step, std::string* reason) {
  AlertStatus& status = r->status;
  const bool check = r->duplicate_check > 0;
  const std::string key = check ? SentKey(message) : std::string();
  if (check && HasSentKey(status.sent_ones, key)) {
    *step += Message(msg::kRunDuplicate);
    return SendResult::kDuplicate;
  }
  const PluginSlot& slot = r->send;
  PluginCallResult result;
  if (!WithRetries(
          r->send_retry, msg::kRunSendFailed, msg::kRunSendRetry, step,
          [&] { return cx.plugins->Send(slot.key, slot.configuration, message); }, &result)) {
    *reason = FailureReason(result);
    return SendResult::kFailed;
  }
  if (!r->play_file.empty() && cx.play_sound) cx.play_sound(r->play_file);
  status.sent_time = Now();
  ++status.sent_number;
  if (check) RecordSentKey(&status.sent_ones, key, r->duplicate_check);
  // With send_limit 5, the fifth successful send sets state to 1. A limit of 0 or less never
  // changes the state.
  if (r->send_limit > 0 && status.sent_number >= r->send_limit) status.state = 1;
  *step += Message(msg::kRunSent);
  *step += result.output;
  return SendResult::kSent;
}

// Makes one send through the fail-notice plug-in. Without a fail_string, the notice is the reason
// message for the record's name followed by the failed step's log.
void FailureNotice(const PipelineContext& cx, const AlertRecord& r, const std::string& failed_step,
                   std::string* run_log) {
  const std::string notice = r.fail_string.empty()
                                 ? FormatMessage(msg::kNoticeReason, r.name.c_str()) + failed_step
                                 : r.fail_string;
  std::string step = Message(msg::kNoticeSending);
  const PluginSlot& slot = r.fail_notice_config;
  // Texts go to plug-ins with their terminating NUL counted.
  const PluginCallResult result = cx.plugins->Send(
      slot.key, slot.configuration, std::string_view(notice.c_str(), notice.size() + 1));
  if (!result.found) {
    step += Message(msg::kPluginMissing);
  } else if (!result.ok) {
    step += FormatMessage(msg::kNoticeFailed, result.error.c_str());
  }
  AppendEntry(run_log, step);
  const bool delivered = result.found && result.ok;
  if (!delivered && r.fail_notice && cx.undelivered_notice) {
    cx.undelivered_notice(FormatMessage(msg::kNoticeCaption, r.name.c_str()), notice);
  }
}

}  // namespace

// query_time is set and the run scope opened before the send-period check. A held run still
// records its query time, and every plug-in call in the later stages sees this run's context.
RunOutcome RunPipeline(const PipelineContext& cx, AlertRecord* r, std::string* run_log,
                       RunReport* report) {
  AlertStatus& status = r->status;
  const TimeStamp now = Now();
  status.query_time = now;
  // Built-in plug-ins read which run this is (name, id, address) from here.
  const RunContextScope run_scope(RunContext{
      r->id, r->name, SourceAddress(r->information_source.key, r->information_source.configuration),
      now});
  if (report != nullptr) {
    report->time = now;
    report->send = r->send;
    report->fail_notice = r->fail_notice_config;
  }
  AppendEntry(run_log, FormatMessage(msg::kRunProcessing, r->name.c_str()));

  // send_period is in minutes. With sent_time at 10:00 and send_period 30, runs before 10:30 are
  // held without gathering, and 0 turns the hold off.
  if (r->send_period != 0 && status.sent_time + r->send_period * kTicksPerMinute > now) {
    AppendEntry(run_log, FormatMessage(msg::kRunSendPeriodSkip, r->send_period));
    if (report != nullptr) report->skipped = true;
    return RunOutcome::kNotSent;
  }

  std::string step = Message(msg::kRunGathering);
  std::string data;
  std::string reason;
  const bool gathered = Gather(cx, *r, &step, &data, &reason);
  AppendEntry(run_log, step);
  if (!gathered) {
    if (report != nullptr) report->reason = FirstLine(reason);
    FailureNotice(cx, *r, step, run_log);
    return RunOutcome::kFailed;
  }
  if (report != nullptr) {
    report->gathered = true;
    report->data = data;
  }

  if (!Test(cx, r, data, run_log, report)) return RunOutcome::kNotSent;

  Format(cx, *r, &data, run_log);
  if (report != nullptr) report->message = data;

  step = Message(msg::kRunSending);
  const SendResult sent = Send(cx, r, data, &step, &reason);
  AppendEntry(run_log, step);
  // Only a duplicate leaves send_tried false; a failed send counts as tried.
  if (report != nullptr) report->send_tried = sent != SendResult::kDuplicate;
  if (sent == SendResult::kFailed && report != nullptr) report->reason = FirstLine(reason);
  switch (sent) {
    case SendResult::kSent: return RunOutcome::kSent;
    case SendResult::kDuplicate: return RunOutcome::kNotSent;
    case SendResult::kFailed: break;
  }
  FailureNotice(cx, *r, step, run_log);
  return RunOutcome::kFailed;
}

std::string SentKey(std::string_view message) { return StrPrintf("%d,", Crc16Arc(message)); }

bool HasSentKey(std::string_view sent_ones, std::string_view key) {
  // Whole entries only: "234," must not match inside "1234,".
  for (size_t at = sent_ones.find(key); at != std::string_view::npos;
       at = sent_ones.find(key, at + 1)) {
    // A hit counts only at the list start or just after a comma. For key "234," in "1234,", the
    // hit at index 1 follows '1', the search from index 2 finds nothing, and the answer is false.
    if (at == 0 || sent_ones[at - 1] == ',') return true;
  }
  return false;
}

void RecordSentKey(std::string* sent_ones, std::string_view key, int keep) {
  const auto entries = [&] { return std::count(sent_ones->begin(), sent_ones->end(), ','); };
  // Each entry ends in a comma, so counting commas counts entries, and the oldest sit at the
  // front. For example, "12,34,56," with keep 3 loses "12," and then becomes "34,56,78," once key
  // "78," is appended. With keep of 0 or less, the whole list is cleared.
  while (!sent_ones->empty() && entries() >= keep) {
    const size_t comma = sent_ones->find(',');
    sent_ones->erase(0, comma == std::string::npos ? std::string::npos : comma + 1);
  }
  sent_ones->append(key);
}

}  // namespace vlm
