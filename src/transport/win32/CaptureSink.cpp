#include "transport/CaptureSink.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace zv {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Pipes and devices (\\.\NAME) are written where they are; everything else is a file.
bool NamesPipeOrDevice(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0; }

} // namespace

CaptureSink::~CaptureSink() { Discard(); }

bool CaptureSink::Open(const char* path) {
    finalPath = path;
    const bool inPlace = NamesPipeOrDevice(finalPath);
    if (!inPlace) {
        temporaryPath = finalPath + "." + std::to_string(GetCurrentProcessId()) + ".part";
    }
    // Shared for deletion: renaming the temporary file while it is open needs that.
    const HANDLE opened =
        CreateFileA(inPlace ? path : temporaryPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, inPlace ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        lastError = static_cast<int>(GetLastError());
        temporaryPath.clear();
        return false;
    }
    handle = reinterpret_cast<intptr_t>(opened);
    return true;
}

bool CaptureSink::Write(const uint8_t* bytes, size_t count) {
    while (handle != -1 && count != 0) {
        DWORD written = 0;
        const DWORD chunk = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
        if (!WriteFile(AsHandle(handle), bytes, chunk, &written, nullptr) || written == 0) {
            lastError = static_cast<int>(GetLastError());
            Discard();
            return false;
        }
        bytes += written;
        count -= written;
    }
    return handle != -1;
}

bool CaptureSink::Commit() {
    if (temporaryPath.empty()) {
        return handle != -1;
    }
    if (!MoveFileExA(temporaryPath.c_str(), finalPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        lastError = static_cast<int>(GetLastError());
        Discard();
        return false;
    }
    temporaryPath.clear();
    return true;
}

void CaptureSink::Discard() {
    if (handle != -1) {
        CloseHandle(AsHandle(handle));
        handle = -1;
    }
    if (!temporaryPath.empty()) {
        DeleteFileA(temporaryPath.c_str());
        temporaryPath.clear();
    }
}

} // namespace zv
