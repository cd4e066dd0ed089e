#pragma once

#include <cstdint>

#include "base/ResultCode.h"
#include "platform/Sync.h"

class KXClient;

namespace zv {

// How the field upgrade pauses between its polls. The library sleeps; a harness that
// drives whole upgrades passes one that returns at once. Waits with a time-out stay real
// either way.
using UpgradePause = void (*)(uint32_t ms);

// The whole field upgrade of the device behind `client` from the DWX image, through the
// client's own commands, publishing its steps and texts on the client's status. The
// result's text goes to `message`; the status is idle again on return.
ResultCode FieldUpgrade(KXClient& client, const uint8_t* image, uint32_t imageSize,
                        char* message, uint32_t messageLength,
                        UpgradePause pause = sys::SleepMs);

} // namespace zv
