#include <windows.h>

// All set-up happens in static initialisation; the entry point has nothing to do.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
