#include "StationLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "Failure.h"
#include "Files.h"
#include "Terminal.h"
#include "zavurudiv.h"

namespace zvtool {

#define ZV_TEXT(x) #x
#define ZV_VERSION_TEXT(a, b, c, d) ZV_TEXT(a) "." ZV_TEXT(b) "." ZV_TEXT(c) "." ZV_TEXT(d)
const char* const kToolVersion =
    ZV_VERSION_TEXT(ZAVURUDIV_VERSION_MAJOR, ZAVURUDIV_VERSION_MINOR, ZAVURUDIV_VERSION_PATCH,
                    ZAVURUDIV_VERSION_BUILD);

std::string VersionText(uint32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string StationName() {
    const char* station = std::getenv("ZVTOOL_STATION");
    return station != nullptr && station[0] != '\0' ? station : HostName();
}

std::string NewRunId() {
    std::random_device random;
    const uint64_t id = (uint64_t{random()} << 32) ^ random() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const int64_t millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::tm calendar{};
    char text[48] = "";
    if (UtcCalendar(millis / 1000, calendar)) {
        char whole[40];
        std::strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &calendar);
        std::snprintf(text, sizeof text, "%s.%03dZ", whole, static_cast<int>(millis % 1000));
    }
    return text;
}

void CheckLogWritable(const std::string& path) {
    const AppendFile file(path);
    if (!file.error().empty()) {
        throw FileError("cannot append to the log " + path + ": " + file.error());
    }
}

std::string AppendLogLine(const std::string& path, const std::string& line) {
    AppendFile file(path);
    if (!file.error().empty()) {
        return file.error();
    }
    // One write: appends of other stations in between land before or after it, never in it.
    return file.Write(line + "\n");
}

} // namespace zvtool
