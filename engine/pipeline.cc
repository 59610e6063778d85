#include "engine/pipeline.h"

#include <algorithm>

#include "engine/activity_log.h"
#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

// Messages with numbers of their own.
constexpr int kPluginMissing = 573;    // "Unable to load the plugin component"
constexpr int kTestingStep = 591;      // "-Testing the information-\r\n"
constexpr int kDataFits = 598;         // "\r\nData fits the configured criteria.\r\n"
constexpr int kNotFailed = 705;        // "Not operation caused the test to fail.\r\n"
constexpr int kNotApplied = 706;       // "Applying not operation to: %s"

// Calls `call` until it succeeds or the extra attempts are used up, logging
// each failure and each retry. A plug-in that cannot be found is not retried.
template <typename Call>
bool WithRetries(int retries, int failed_id, int retry_id, std::string* step, Call call,
                 PluginCallResult* result) {
  *result = call();
  for (int attempt = 1;; ++attempt) {
    if (!result->found) {
      *step += Message(kPluginMissing);
      return false;
    }
    if (result->ok) return true;
    *step += FormatMessage(failed_id, result->error.c_str());
    if (attempt > retries) return false;
    *step += FormatMessage(retry_id, attempt);
    *result = call();
  }
}

bool Gather(const PipelineContext& cx, const AlertRecord& r, std::string* step, std::string* data) {
  const PluginSlot& slot = r.information_source;
  PluginCallResult result;
  if (!WithRetries(
          r.info_gather_retry, msg::kRunGatherFailed, msg::kRunGatherRetry, step,
          [&] { return cx.plugins->GetData(slot.key, slot.configuration); }, &result)) {
    return false;
  }
  *data = std::move(result.output);
  if (cx.log_data > 0 && !data->empty()) {
    const std::string shown = data->substr(0, static_cast<size_t>(cx.log_data));
    *step += FormatMessage(msg::kRunGatheredData, shown.c_str());
  } else {
    *step += Message(msg::kRunGathered);
  }
  return true;
}

// A plug-in test; its message or error text joins the others.
bool PluginTest(const PipelineContext& cx, const AlertTest& test, std::string_view data,
                std::string* messages) {
  const PluginCallResult result = cx.plugins->Test(test.tag, test.value, data);
  if (!result.found) {
    // An absent test never passes, negated or not.
    *messages += Message(kPluginMissing);
    return false;
  }
  *messages += result.ok ? result.output : result.error;
  if (!test.negate) return result.ok;
  if (!messages->empty() || !result.ok) {
    *messages = FormatMessage(kNotApplied, messages->c_str());
  } else {
    *messages = Message(kNotFailed);
  }
  return !result.ok;
}

bool BuiltInTest(const PipelineContext& cx, const AlertTest& test, std::string_view data,
                 std::string* history, std::string* messages) {
  if (cx.conditions != nullptr) return cx.conditions->Evaluate(test, data, history, messages);
  AppendEntry(messages, FormatMessage(msg::kTestUnavailable, test.type));
  return false;
}

// An empty list passes without a step log.
bool Test(const PipelineContext& cx, AlertRecord* r, std::string_view data, std::string* run_log) {
  if (r->tests.empty()) return true;
  std::string messages;
  bool passed = true;
  for (const AlertTest& test : r->tests) {
    passed = test.type == kPluginTestType
                 ? PluginTest(cx, test, data, &messages)
                 : BuiltInTest(cx, test, data, &r->status.historic_data, &messages);
    if (!passed) break;
  }
  // "Data fits" only for a list that passed: a failure without a message
  // must not read as a success.
  if (passed && messages.empty()) messages = Message(kDataFits);
  AppendEntry(run_log, Message(kTestingStep) + messages);
  return passed;
}

void Format(const PipelineContext& cx, const AlertRecord& r, std::string* data,
            std::string* run_log) {
  std::string step = Message(msg::kRunBuilding);
  PluginCallResult result = cx.plugins->Format(r.format.key, r.format.configuration, *data);
  if (!result.found) {
    step += Message(kPluginMissing);
  } else if (result.ok) {
    step += Message(msg::kRunBuilt);
    *data = std::move(result.output);
  } else {
    step += FormatMessage(msg::kRunBuildFailed, result.error.c_str());
  }
  AppendEntry(run_log, step);
}

enum class SendResult { kSent, kDuplicate, kFailed };

SendResult Send(const PipelineContext& cx, AlertRecord* r, const std::string& message,
                std::string* step) {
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
    return SendResult::kFailed;
  }
  if (!r->play_file.empty() && cx.play_sound) cx.play_sound(r->play_file);
  status.sent_time = Now();
  ++status.sent_number;
  if (check) RecordSentKey(&status.sent_ones, key, r->duplicate_check);
  if (r->send_limit > 0 && status.sent_number >= r->send_limit) status.state = 1;
  *step += Message(msg::kRunSent);
  *step += result.output;
  return SendResult::kSent;
}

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
    step += Message(kPluginMissing);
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

RunOutcome RunPipeline(const PipelineContext& cx, AlertRecord* r, std::string* run_log) {
  AlertStatus& status = r->status;
  const TimeStamp now = Now();
  status.query_time = now;
  AppendEntry(run_log, FormatMessage(msg::kRunProcessing, r->name.c_str()));

  if (r->send_period != 0 && status.sent_time + r->send_period * kTicksPerMinute > now) {
    AppendEntry(run_log, FormatMessage(msg::kRunSendPeriodSkip, r->send_period));
    return RunOutcome::kNotSent;
  }

  std::string step = Message(msg::kRunGathering);
  std::string data;
  const bool gathered = Gather(cx, *r, &step, &data);
  AppendEntry(run_log, step);
  if (!gathered) {
    FailureNotice(cx, *r, step, run_log);
    return RunOutcome::kFailed;
  }

  if (!Test(cx, r, data, run_log)) return RunOutcome::kNotSent;

  Format(cx, *r, &data, run_log);

  step = Message(msg::kRunSending);
  const SendResult sent = Send(cx, r, data, &step);
  AppendEntry(run_log, step);
  switch (sent) {
    case SendResult::kSent:
      return RunOutcome::kSent;
    case SendResult::kDuplicate:
      return RunOutcome::kNotSent;
    case SendResult::kFailed:
      break;
  }
  FailureNotice(cx, *r, step, run_log);
  return RunOutcome::kFailed;
}

std::string SentKey(std::string_view message) { return StrPrintf("%d,", Crc16Arc(message)); }

bool HasSentKey(std::string_view sent_ones, std::string_view key) {
  // Whole entries only: "234," must not match inside "1234,".
  for (size_t at = sent_ones.find(key); at != std::string_view::npos;
       at = sent_ones.find(key, at + 1)) {
    if (at == 0 || sent_ones[at - 1] == ',') return true;
  }
  return false;
}

void RecordSentKey(std::string* sent_ones, std::string_view key, int keep) {
  const auto entries = [&] { return std::count(sent_ones->begin(), sent_ones->end(), ','); };
  while (!sent_ones->empty() && entries() >= keep) {
    const size_t comma = sent_ones->find(',');
    sent_ones->erase(0, comma == std::string::npos ? std::string::npos : comma + 1);
  }
  sent_ones->append(key);
}

}  // namespace vlm
