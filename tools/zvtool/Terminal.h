#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace zvtool {

// Sets the standard streams up for the whole run. The tool's own output goes to
// ToolOutput(), a duplicate of the original standard output; descriptor 1 (and on
// Windows the C runtime's stdout, through which the DLL prints) is pointed at stderr,
// so that the line the library prints on a failed sector write never lands among the
// tool's JSON lines. On Windows the streams also leave text mode, so that a '\n'
// reaches a pipe or log as it is.
void PrepareStandardStreams();

// Where the tool writes what belongs on standard output. Buffered: writers flush.
std::FILE* ToolOutput();

bool IsTerminal(std::FILE* stream);

// The computer's name as the system gives it; empty where it does not.
std::string HostName();

// Whether the Windows build runs under Wine (ntdll exports wine_get_version); false on
// Linux.
bool RunsUnderWine();

// The UTC calendar time of `seconds` since 1970 (gmtime_r; on Windows _gmtime64_s, whose
// plain gmtime_s ends in 2038 on 32-bit). False where the C library cannot tell it.
bool UtcCalendar(int64_t seconds, std::tm& calendar);

// Columns and rows of the terminal on a stream; 0 where it is none or does not say.
struct TerminalSize {
    size_t columns = 0;
    size_t rows = 0;
};
TerminalSize QueryTerminalSize(std::FILE* stream);

// Whether lines on `stream` can be redrawn in place: a terminal that moves the cursor
// (on POSIX one whose TERM is set and not "dumb"; on Windows a console whose mode and
// screen buffer can be read, and TERM not "dumb").
bool HasCursorControl(std::FILE* stream);

// Moves the cursor to the start of the line `lines` lines up and erases from there to
// the end of the screen. Only where HasCursorControl.
void RewindLines(std::FILE* stream, size_t lines);

// While it lives, what the library prints on standard output is held in a pipe
// instead of reaching stderr at any moment, so that the one writer of the terminal
// can put it there between two of its own lines. Ending it points standard output at
// stderr again.
class LibraryOutputCapture {
public:
    LibraryOutputCapture();
    ~LibraryOutputCapture();
    LibraryOutputCapture(const LibraryOutputCapture&) = delete;
    LibraryOutputCapture& operator=(const LibraryOutputCapture&) = delete;

    // What has been printed since the last call; never waits.
    std::string Take();

    // Ends the capture and gives what is left. The destructor does the same and drops it.
    std::string Finish();

private:
    int readEnd_ = -1; // -1: no capture (the pipe could not be made)
};

} // namespace zvtool
