#include "Terminal.h"

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace zvtool {

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool EnableCursorControl(std::FILE* stream) {
    if (!IsTerminal(stream)) {
        return false;
    }
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) {
        return false;
    }
    constexpr DWORD kVirtualTerminalProcessing = 0x0004;
    return (mode & kVirtualTerminalProcessing) != 0 ||
           SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
}

} // namespace zvtool
