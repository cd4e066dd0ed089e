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

// SIGINT is blocked in every thread and taken by sigwait on one of its own, so the
// reaction is ordinary code rather than a signal handler.
void InstallInterruptHandler() {
    struct sigaction current;
    // A shell starts background jobs with SIGINT ignored: the user's Ctrl-C is not for
    // them.
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt] {
        for (;;) {
            int signal = 0;
            if (sigwait(&interrupt, &signal) != 0) {
                continue;
            }
            if (!UpgradeRunning()) {
                // Ended by the signal, as a shell expects of a program it interrupts.
                std::fflush(ToolOutput());
                ::signal(SIGINT, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
                raise(SIGINT);
                _exit(kInterruptedStatus);
            }
            const int count = CountInterrupt();
            if (count > 1) {
                std::this_thread::sleep_for(kStopGrace);
                WriteWarning(count);
                ExitNow(kInterruptedStatus);
            }
        }
    }).detach();
}

} // namespace zvtool
