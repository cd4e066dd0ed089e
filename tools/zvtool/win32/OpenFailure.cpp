/*
 * Tells why a COM port does not open by opening it once more and wording the error; an empty
 * result means that this attempt succeeded.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "Device.h"
#include "Ports.h"

namespace zvtool {

std::string ExplainOpenFailure(int32_t port, int32_t) {
    const std::string path = PortDevicePath(port);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return "";
    }
    // Taken at once, since later system calls may overwrite the thread's last error.
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "held by another program";
    default:
        break;
    }
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    // System texts end in a period and a line break: error 87 becomes "system error 87: The
    // parameter is incorrect". Without a text, only the number remains.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return "system error " + std::to_string(error) + (reason.empty() ? "" : ": " + reason);
}

} // namespace zvtool
