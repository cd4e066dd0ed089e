#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Device.h"
#include "Failure.h"

namespace zvtool {

class Report;

// Frames carry no request identifier, so the library can take a frame that was not the
// device's answer for the acknowledgement of a write. A write is therefore only trusted
// once its data reads back the same.

// A write the library reported as done whose data read back different, or could not be
// read back: exit status 1, with the write's `result` left as the library gave it and
// the verification's fields already in the report.
class VerifyFailure : public Failure {
public:
    explicit VerifyFailure(const std::string& message)
        : Failure(ExitCode::LibraryFailure, message) {}
};

// What a verified write holds, as its report names it.
struct VerifiedData {
    const char* name;     // how the write's report lines begin: "calibration sector", "control"
    const char* item;     // "byte", "word"
    const char* indexKey; // the JSON key of the first item that differs
};

// Reports `verify` "skipped".
void SkipVerify(Report& report);

// Compares the first wrote.size() items of `read` with `wrote`, a shorter `read` being a
// difference. Reports `verify` "ok", or throws a VerifyFailure with `verify` "mismatch",
// the item's index and both values (the read one null where `read` has ended).
void CompareReadBack(Report& report, const VerifiedData& data, const std::vector<uint8_t>& wrote,
                     const std::vector<uint8_t>& read);
void CompareReadBack(Report& report, const VerifiedData& data, const std::vector<int32_t>& wrote,
                     const std::vector<int32_t>& read);

// Throws the VerifyFailure of a read-back that failed: `verify` "failed" with the read's
// result code and name.
[[noreturn]] void ReadBackFailed(Report& report, const VerifiedData& data,
                                 const DeviceFailure& failure);

// Reads the data back with `fetch` and compares it with `wrote`, as CompareReadBack; a
// DeviceFailure of `fetch` is the read-back's failure.
template <typename Item, typename Fetch>
void VerifyWrite(Report& report, const VerifiedData& data, const std::vector<Item>& wrote,
                 Fetch fetch) {
    std::vector<Item> read;
    try {
        read = fetch();
    } catch (const DeviceFailure& failure) {
        ReadBackFailed(report, data, failure);
    }
    CompareReadBack(report, data, wrote, read);
}

} // namespace zvtool
