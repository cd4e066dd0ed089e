/*
 * Builds COM device paths, sets per-port environment variables and detects Wine.
 */
#include "device/SimPorts.h"

#include <windows.h>

namespace zvtest {

void NameSimulatedPort(int32_t) {}

// Win32 opens ports above COM9 only with this prefix.
std::string SimulatedPortPath(int32_t com) {
    return "\\\\.\\COM" + std::to_string(com);
}

// A null value deletes the variable.
void SetPortVariable(int32_t com, const char* value) {
    SetEnvironmentVariableA(("ZAVURUDIV_COM" + std::to_string(com)).c_str(), value);
}

bool PortVariablesNamePorts() {
    return false;
}

// Wine's ntdll exports wine_get_version; Windows' own does not.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace zvtest
