#include "comm/win32/line_events.h"

#include <array>

namespace kalimbor::comm::win32 {

namespace {

struct EventBit {
  Events event;
  DWORD bit;
};

constexpr std::array<EventBit, 10> kEventBits{{
    {event::kReceived, EV_RXCHAR},
    {event::kEventChar, EV_RXFLAG},
    {event::kSentAll, EV_TXEMPTY},
    {event::kCts, EV_CTS},
    {event::kDsr, EV_DSR},
    {event::kDcd, EV_RLSD},
    {event::kBreak, EV_BREAK},
    {event::kLineError, EV_ERR},
    {event::kRing, EV_RING},
    {event::kInputAlmostFull, EV_RX80FULL},
}};

}  // namespace

DWORD EventMaskOf(Events events) {
  DWORD mask = 0;
  for (const EventBit& pair : kEventBits) {
    if ((events & pair.event) != 0) mask |= pair.bit;
  }
  return mask;
}

Events EventsOf(DWORD event_mask) {
  Events events = 0;
  for (const EventBit& pair : kEventBits) {
    if ((event_mask & pair.bit) != 0) events |= pair.event;
  }
  return events;
}

ModemLines ModemLinesOf(DWORD modem_status) {
  return {.cts = (modem_status & MS_CTS_ON) != 0,
          .dsr = (modem_status & MS_DSR_ON) != 0,
          .ring = (modem_status & MS_RING_ON) != 0,
          .dcd = (modem_status & MS_RLSD_ON) != 0};
}

Events LineChanges(const ModemLines& before, const ModemLines& now, Events mask) {
  Events events = 0;
  if (now.cts != before.cts) events |= event::kCts;
  if (now.dsr != before.dsr) events |= event::kDsr;
  if (now.dcd != before.dcd) events |= event::kDcd;
  if (now.ring != before.ring) events |= event::kRing;
  return events & mask;
}

}  // namespace kalimbor::comm::win32
