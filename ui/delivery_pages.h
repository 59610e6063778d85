// The delivery log page of the main window: the newest delivery attempts
// (sender, outcome, reason) and the outbox's waiting messages with "retry
// now" and "discard"; and GET /health for outside monitors, which needs no
// token and says no more than "ok" or "degraded" with counts (503 when
// degraded, so a plain status check sees it). Without an outbox or a health
// monitor on the host their addresses answer 404.
#pragma once

#include "ui/page_context.h"

namespace vlm {

struct DeliveryPages {
  UiHandler log;      // GET /delivery
  UiHandler command;  // POST /delivery/<seq>/(retry|discard)
  UiHandler health;   // GET /health
};

// The address GET /health answers; the server lets it past the token check.
inline constexpr char kHealthPath[] = "/health";

// `context` must outlive the handlers.
DeliveryPages MakeDeliveryPages(PageContext& context);

}  // namespace vlm
