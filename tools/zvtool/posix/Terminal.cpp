/*
 * Keeps the tool's own output apart from whatever else writes to descriptor 1.
 * PrepareStandardStreams saves a copy of standard output for ToolOutput and then points descriptor
 * 1 at stderr; until it has run, ToolOutput is plain stdout. LibraryOutputCapture puts a pipe on
 * descriptor 1 until Finish, which sends descriptor 1 to stderr rather than back to an earlier
 * target.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zvtool {
namespace {

constexpr size_t kOutputBuffer = 64 * 1024;

std::FILE* toolOutput = nullptr;

bool TermIsDumb() {
    const char* term = std::getenv("TERM");
    return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

} // namespace

void PrepareStandardStreams() {
    std::fflush(stdout);
    const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    toolOutput = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (toolOutput == nullptr) {
        // No standard output to keep apart (it is closed): write where stdout goes.
        toolOutput = stdout;
        return;
    }
    // Fully buffered, so text appears only on a flush, a full buffer or a normal exit; ExitNow
    // flushes first because _exit would drop it.
    std::setvbuf(toolOutput, nullptr, _IOFBF, kOutputBuffer);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

bool UtcCalendar(int64_t seconds, std::tm& calendar) {
    const auto time = static_cast<std::time_t>(seconds);
    return gmtime_r(&time, &calendar) != nullptr;
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

bool RunsUnderWine() {
    return false;
}

std::FILE* ToolOutput() {
    return toolOutput != nullptr ? toolOutput : stdout;
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

TerminalSize QueryTerminalSize(std::FILE* stream) {
    winsize size{};
    if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

bool HasCursorControl(std::FILE* stream) {
    return IsTerminal(stream) && !TermIsDumb();
}

void RewindLines(std::FILE* stream, size_t lines) {
    if (lines > 0) {
        std::fprintf(stream, "\r\x1b[%zuA\x1b[J", lines);
    } else {
        // Zero needs its own case: terminals read ESC[0A as one line up.
        std::fputs("\r\x1b[J", stream);
    }
}

LibraryOutputCapture::LibraryOutputCapture() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(stdout);
    if (dup2(ends[1], STDOUT_FILENO) < 0) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    // Lets Take return what has arrived so far instead of blocking while descriptor 1 still holds
    // the write end.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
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
    for (;;) {
        const ssize_t n = read(readEnd_, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // An empty pipe (EAGAIN) ends the take like end-of-file; only EINTR reads again.
            return text;
        }
    }
}

std::string LibraryOutputCapture::Finish() {
    if (readEnd_ < 0) {
        return "";
    }
    // Buffered text must reach the pipe before descriptor 1 moves, or it would land on stderr.
    std::fflush(stdout);
    // The pipe's only write end is descriptor 1: once it points elsewhere, the rest
    // ends with end-of-file.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::string rest = Take();
    close(readEnd_);
    readEnd_ = -1;
    return rest;
}

} // namespace zvtool
