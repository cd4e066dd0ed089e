/*
 * Reaches simulated serial ports on Windows by COM number, through device paths and process
 * environment variables, and tells tests what they must know of the platform, such as unread input
 * or Wine.
 */
#include "device/SimPorts.h"

#include <windows.h>

namespace zvtest {

void NameSimulatedPort(int32_t) {}

std::string SimulatedPortPath(int32_t com) {
    return "\\\\.\\COM" + std::to_string(com);
}

void SetPortVariable(int32_t com, const char* value) {
    SetEnvironmentVariableA(("ZAVURUDIV_COM" + std::to_string(com)).c_str(), value);
}

bool PortVariablesNamePorts() {
    return false;
}

int32_t UnreadInput(int32_t com) {
    // Share mode 0 asks for the port exclusively, so the result is -1 while another handle holds
    // it.
    const HANDLE port = CreateFileA(SimulatedPortPath(com).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD errors = 0;
    COMSTAT status = {};
    const BOOL known = ClearCommError(port, &errors, &status);
    CloseHandle(port);
    return known ? static_cast<int32_t>(status.cbInQue) : -1;
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace zvtest
