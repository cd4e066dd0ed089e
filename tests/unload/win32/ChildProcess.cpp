/*
 * Starts the current executable again with CreateProcessA, waits for it without a time limit and
 * returns its exit code.
 */
#include "unload/ChildProcess.h"

#include <windows.h>

namespace zvtest {

int RunSelf(const std::vector<std::string>& arguments) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    // The quotes keep a program path with blanks in it together as one argument.
    std::string commandLine = std::string("\"") + self + "\"";
    for (const std::string& argument : arguments) {
        commandLine += " " + argument;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Both handles belong to the caller, the thread's too, although only the process is waited
    // for.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

} // namespace zvtest
