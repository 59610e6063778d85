// sd-bus's handles (see c_handle.h). A bus is flushed before it closes, so
// that messages already queued still leave.
#pragma once

#include <systemd/sd-bus.h>

#include "platform/c_handle.h"

namespace vlm {

using BusPtr = CHandle<sd_bus, sd_bus_flush_close_unref>;
using BusMessagePtr = CHandle<sd_bus_message, sd_bus_message_unref>;
using BusSlotPtr = CHandle<sd_bus_slot, sd_bus_slot_unref>;

}  // namespace vlm
