#pragma once

#include <stdexcept>
#include <string>

namespace zvtool {

// Process exit codes, documented in the help footer.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_LIBRARY_FAILURE = 1, // the library or the device said no, or an image would fail
    EXIT_USAGE = 2,           // bad arguments or an input of the wrong shape
    EXIT_FILE = 3,            // a file could not be read or written
};

// Ends the command: main prints the message and exits with the code.
class Failure : public std::runtime_error {
public:
    Failure(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

inline Failure UsageError(const std::string& message) {
    return Failure(EXIT_USAGE, message);
}
inline Failure FileError(const std::string& message) {
    return Failure(EXIT_FILE, message);
}

} // namespace zvtool
