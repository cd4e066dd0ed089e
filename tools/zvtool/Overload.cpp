#include "Overload.h"

#include "zavurudiv.h"

namespace zvtool {

bool IsTimeoutFailure(Operation operation, int32_t code) {
    switch (code) {
    case ZOBA_DI_NoResponse:
    case ZOBA_DI_PortReadTimeout:
    case ZOBA_DI_PortWriteTimeout:
        return operation != Operation::Open;
    case ZOBA_DI_EcuIsNotPresent:
    case ZOBA_DI_CouldNotEnterBl:
    case ZOBA_DI_CouldNotConfirmBl:
    case ZOBA_DI_CouldNotErase:
    case ZOBA_DI_CouldNotSendFlash:
    case ZOBA_DI_CouldNotValidate:
    case ZOBA_DI_CouldNotRunApp:
        return operation == Operation::Upgrade;
    default:
        return false;
    }
}

Overload FindOverload(const std::vector<AttemptSpan>& attempts,
                      std::chrono::steady_clock::duration window) {
    Overload overload;
    for (const AttemptSpan& near : attempts) {
        if (!near.timedOut) {
            continue;
        }
        const auto from = near.ended - window;
        const auto to = near.ended + window;
        std::set<int32_t> timedOut;
        std::set<int32_t> running;
        for (const AttemptSpan& other : attempts) {
            if (other.started <= to && other.ended >= from) {
                running.insert(other.port);
            }
            if (other.timedOut && other.ended >= from && other.ended <= to) {
                timedOut.insert(other.port);
            }
        }
        if (timedOut.size() >= kOverloadMinPorts && timedOut.size() * 2 > running.size()) {
            overload.ports.insert(timedOut.begin(), timedOut.end());
            if (timedOut.size() > overload.timedOut) {
                overload.timedOut = timedOut.size();
                overload.running = running.size();
            }
        }
    }
    return overload;
}

} // namespace zvtool
