/*
 * Formats UTC timestamps and appends lines to a log file. UtcTimestamp splits a time into a day
 * number, which DateOfDay turns into a calendar date, and the milliseconds within that day.
 * CheckLogWritable and AppendLogLine each open and close the file themselves, so no handle is held
 * between calls; the first reports a failure by throwing, the second by returning the system's
 * text for it.
 */
#include "StationLog.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Failure.h"

namespace zvtool {
namespace {

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, without the C
// library's gmtime, which is not thread-safe and differs between the platforms.
CivilDate DateOfDay(int64_t days) {
    // Years are counted from 1 March, which puts the leap day at a year's end, in eras of 400
    // years (146097 days). Day 0 gives z 719468, era 4, dayOfEra 135080, yearOfEra 369 and
    // dayOfYear 306: month 1, day 1 of 369 + 1600 + 1 = 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153; // March is 0
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {int64_t{yearOfEra} + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string Reason(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const int64_t millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Rounds down, not towards zero, so that ofDay stays within 0 to 86399999 before 1970 too:
    // millis -1 gives day -1 and 23:59:59.999.
    const int64_t days = (millis >= 0 ? millis : millis - 86399999) / 86400000;
    const int64_t ofDay = millis - days * 86400000;
    const CivilDate date = DateOfDay(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                  static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
    return text;
}

void CheckLogWritable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        throw FileError("cannot append to the log " + path + ": " + Reason(errno));
    }
    std::fclose(file);
}

std::string AppendLogLine(const std::string& path, const std::string& line) {
    // Append mode writes at the end whatever else has been added meanwhile.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        return Reason(errno);
    }
    const std::string whole = line + "\n";
    const bool written = std::fwrite(whole.data(), 1, whole.size(), file) == whole.size();
    // fclose may change errno, so the write's error is kept first. Closing also flushes, so a full
    // disk may show only there.
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        return Reason(written ? errno : error);
    }
    return "";
}

} // namespace zvtool
