// What a lamp shows and how it looks, as a window declares it. Pure data:
// any thread.
#pragma once

namespace kalimbor::form {

enum class TLedSignal { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsRx, lsTx };
enum class TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };
enum class TLedState { lsOff, lsOn };

}  // namespace kalimbor::form
