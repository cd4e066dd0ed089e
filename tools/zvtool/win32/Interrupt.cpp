#include "Interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace zvtool {
namespace {

using namespace detail;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (UpgradeRunning()) {
        const int count = CountInterrupt();
        WriteWarning(count);
        if (count == 1) {
            return TRUE;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(kExitStatus);
}

} // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

} // namespace zvtool
