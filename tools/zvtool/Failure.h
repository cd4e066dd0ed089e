#pragma once

#include <stdexcept>
#include <string>

namespace zvtool {

// Process exit codes, documented in the help footer.
enum class ExitCode {
    Ok = 0,
    LibraryFailure = 1, // the library or the device said no, a write read back different,
                        // or an image would fail
    Usage = 2,          // bad arguments or an input of the wrong shape
    File = 3,           // a file could not be read or written
    ImageRejected = 4,  // upgrade: the tool's own check rejected the image; nothing was sent
};

inline int ExitStatus(ExitCode code) {
    return static_cast<int>(code);
}

// Ends the command: main prints the message and exits with the code.
class Failure : public std::runtime_error {
public:
    Failure(ExitCode exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    ExitCode exitCode() const { return exitCode_; }

private:
    ExitCode exitCode_;
};

inline Failure UsageError(const std::string& message) {
    return Failure(ExitCode::Usage, message);
}
inline Failure FileError(const std::string& message) {
    return Failure(ExitCode::File, message);
}

} // namespace zvtool
