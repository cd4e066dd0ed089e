#include "Interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "Terminal.h"

namespace zvtool {

using namespace detail;

void ExitNow(int status) {
    std::fflush(ToolOutput());
    std::fflush(stderr);
    _exit(status);
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by sigwait on one of
// its own, so the reaction is ordinary code rather than a signal handler.
void InstallInterruptHandler() {
    sigset_t taken;
    sigemptyset(&taken);
    struct sigaction current;
    // A shell starts background jobs with SIGINT ignored: the user's Ctrl-C is not for
    // them. A signal ignored by whoever started the tool stays ignored.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&taken, signal);
        }
    }
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::thread([taken] {
        for (;;) {
            int signal = 0;
            if (sigwait(&taken, &signal) != 0) {
                continue;
            }
            if (!UpgradeRunning() && StopRequestsTaken()) {
                AskStop(128 + signal);
                continue;
            }
            if (!UpgradeRunning()) {
                // Ended by the signal, as a shell expects of a program it stops.
                std::fflush(ToolOutput());
                ::signal(signal, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
                raise(signal);
                _exit(128 + signal);
            }
            // SIGTERM and SIGHUP come from a supervisor or a closed terminal, which will
            // not ask twice: the upgrade stops at once, every port reported.
            if (signal != SIGINT) {
                AskStop(128 + signal);
            } else if (CountInterrupt() < 2) {
                continue;
            }
            std::this_thread::sleep_for(kStopGrace);
            WriteWarning(InterruptsSeen());
            ExitNow(StopStatus());
        }
    }).detach();
}

} // namespace zvtool
