/*
 * Keeps the tool's own output apart from what the library prints, and answers questions about the
 * console and the host. PrepareStandardStreams moves the tool's output to a private copy of
 * descriptor 1 and points the original at standard error; it has to run before anything is printed
 * through ToolOutput. LibraryOutputCapture then borrows descriptor 1 for a pipe and gives it back
 * to standard error in Finish.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace zvtool {
namespace {

constexpr size_t kOutputBuffer = 64 * 1024;
// Text waiting between two calls of Take has to fit in the pipe, since a write to a full one
// blocks.
constexpr unsigned kCapturePipeSize = 64 * 1024;

std::FILE* toolOutput = nullptr;

HANDLE OsHandle(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Windows sets no TERM; a Unix terminal under Wine passes its own on.
bool TermIsDumb() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Descriptor 1 and the handle that the system gives as standard output.
void PointStandardOutputAt(int descriptor) {
    // Both are set because C stdio writes through the descriptor while Win32 callers ask for the
    // standard handle.
    _dup2(descriptor, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, OsHandle(1));
}

} // namespace

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Text already buffered must leave before descriptor 1 changes its target.
    std::fflush(stdout);
    const int copy = _dup(1);
    toolOutput = nullptr;
    if (copy >= 0) {
        _setmode(copy, _O_BINARY);
        toolOutput = _fdopen(copy, "wb");
    }
    if (toolOutput == nullptr) {
        toolOutput = stdout;
        return;
    }
    std::setvbuf(toolOutput, nullptr, _IOFBF, kOutputBuffer);
    // The DLL prints through msvcrt.dll's stdout, which this program shares.
    PointStandardOutputAt(2);
}

// False means that the C library refused the value, such as a date past the year 3000.
bool UtcCalendar(int64_t seconds, std::tm& calendar) {
    const __time64_t time = seconds;
    return _gmtime64_s(&calendar, &time) == 0;
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? name : "";
}

bool RunsUnderWine() {
    // Wine's ntdll exports this function; that of Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::FILE* ToolOutput() {
    return toolOutput != nullptr ? toolOutput : stdout;
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

TerminalSize QueryTerminalSize(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!IsTerminal(stream) || !GetConsoleScreenBufferInfo(OsHandle(_fileno(stream)), &info)) {
        return {};
    }
    // The window's edges are inclusive: columns 0 to 79 make 80.
    return {static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1),
            static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

// The console's own calls move the cursor: they work on every console, Wine's too,
// where escape sequences are shown as text even after the console mode took them.
bool HasCursorControl(std::FILE* stream) {
    if (!IsTerminal(stream) || TermIsDumb()) {
        return false;
    }
    const HANDLE console = OsHandle(_fileno(stream));
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleMode(console, &mode) != 0 && GetConsoleScreenBufferInfo(console, &info) != 0;
}

void RewindLines(std::FILE* stream, size_t lines) {
    std::fflush(stream);
    const HANDLE console = OsHandle(_fileno(stream));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) {
        return;
    }
    const long cursorRow = info.dwCursorPosition.Y;
    // From row 10, going back 3 lines starts at row 7; more lines than there are rows above stop
    // at row 0.
    const long firstRow =
        cursorRow > static_cast<long>(lines) ? cursorRow - static_cast<long>(lines) : 0;
    const COORD start = {0, static_cast<SHORT>(firstRow)};
    // The cursor's own row is blanked too: rows 7 to 10 at 80 columns are 320 cells.
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(cursorRow - firstRow + 1);
    DWORD written = 0;
    FillConsoleOutputCharacterA(console, ' ', cells, start, &written);
    FillConsoleOutputAttribute(console, info.wAttributes, cells, start, &written);
    SetConsoleCursorPosition(console, start);
}

LibraryOutputCapture::LibraryOutputCapture() {
    int ends[2];
    if (_pipe(ends, kCapturePipeSize, _O_BINARY | _O_NOINHERIT) != 0) {
        return;
    }
    std::fflush(stdout);
    PointStandardOutputAt(ends[1]);
    // Descriptor 1 now holds the write end, so this extra one would only keep the pipe open.
    _close(ends[1]);
    readEnd_ = ends[0];
}

LibraryOutputCapture::~LibraryOutputCapture() {
    Finish();
}

std::string LibraryOutputCapture::Take() {
    std::string text;
    if (readEnd_ < 0) {
        return text;
    }
    char chunk[4096];
    DWORD available = 0;
    // Peeking first keeps _read from blocking on an empty pipe whose write end is still open.
    while (PeekNamedPipe(OsHandle(readEnd_), nullptr, 0, nullptr, &available, nullptr) != 0 &&
           available > 0) {
        const unsigned size = available < sizeof chunk ? available : sizeof chunk;
        const int n = _read(readEnd_, chunk, size);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string LibraryOutputCapture::Finish() {
    if (readEnd_ < 0) {
        return "";
    }
    // The flush must precede the switch, or the library's last text would go to standard error
    // instead of the pipe.
    std::fflush(stdout);
    PointStandardOutputAt(2);
    std::string rest = Take();
    _close(readEnd_);
    // Makes a second Finish, such as the destructor's, return at once.
    readEnd_ = -1;
    return rest;
}

} // namespace zvtool
