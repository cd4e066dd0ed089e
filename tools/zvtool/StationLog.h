#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zvtool {

// A station log: one JSON object per line, each port's report of each run, appended.

// The time in UTC as ISO 8601 with milliseconds: 2024-05-01T12:34:56.789Z.
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

// "1.0.0.14" of the library's version number.
std::string VersionText(uint32_t version);

// zvtool's own version, the header's it was built with.
extern const char* const kToolVersion;

// The station's name for its log: ZVTOOL_STATION where it is set, else the host's name.
std::string StationName();

// A new run's id: 16 hex digits, random.
std::string NewRunId();

// Throws a file Failure when `path` cannot be opened for appending (it is created if
// missing), so that a run that could not be logged sends nothing.
void CheckLogWritable(const std::string& path);

// Appends `line` and a line end in one write; never truncates. Returns the reason
// when it could not, empty otherwise.
std::string AppendLogLine(const std::string& path, const std::string& line);

} // namespace zvtool
