#include "device/SimPorts.h"

#include <windows.h>

void PointLibraryAtSimulator() {}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
