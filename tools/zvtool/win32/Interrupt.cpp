/*
 * Turns Ctrl+C and Ctrl+Break into a stop request or, where none are taken, an immediate exit.
 * During an upgrade the first interrupt is only counted, and a later one waits out kStopGrace
 * before the process ends with StopStatus().
 */
#include "Interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "Terminal.h"

namespace zvtool {
namespace {

using namespace detail;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (!UpgradeRunning() && StopRequestsTaken()) {
        AskStop(kInterruptedStatus);
        return TRUE;
    }
    if (!UpgradeRunning()) {
        ExitNow(kInterruptedStatus);
    }
    if (CountInterrupt() > 1) {
        Sleep(static_cast<DWORD>(std::chrono::milliseconds(kStopGrace).count()));
        WriteWarning(2);
        ExitNow(StopStatus());
    }
    // TRUE keeps the system's default handler from ending the process.
    return TRUE;
}

} // namespace

void ExitNow(int status) {
    std::fflush(ToolOutput());
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(status));
}

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

} // namespace zvtool
