// The mail delivery context as the running program's settings make it now:
// the sender copied under the settings lock, the outgoing server, the relay
// and HTTP through PerformHttp. Built afresh for each delivery.
#pragma once

#include "delivery/senders.h"

namespace vlm::builtin {

DeliveryContext MakeDeliveryContext();

}  // namespace vlm::builtin
