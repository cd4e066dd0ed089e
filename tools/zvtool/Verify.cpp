/*
 * Turns the outcome of reading a write back into report fields and, unless it is a success or a
 * skip, an exception. Both public comparisons share one template, which stops at the first item
 * that differs. The fields are set before the throw, so the caller's report already holds them
 * when the exception arrives.
 */
#include "Verify.h"

#include "Numbers.h"
#include "Output.h"

namespace zvtool {
namespace {

// Overloaded on the item type, so that Compare can format bytes and words with the same call.
std::string Hex(uint8_t value) {
    return Hex8(value);
}

std::string Hex(int32_t value) {
    // The cast keeps the bit pattern: -1 is passed on as 0xFFFFFFFF.
    return Hex32(static_cast<uint32_t>(value));
}

[[noreturn]] void Mismatch(Report& report, const VerifiedData& data, size_t index,
                           const std::string& how, Json wrote, Json read,
                           const std::string& values) {
    const std::string text = std::string(data.name) +
                             ": the device acknowledged the write, but the read-back " + how + " " +
                             data.item + " " + std::to_string(index) + " (" + values + ")";
    report["verify"] = "mismatch";
    report[data.indexKey] = index;
    report["verify_wrote"] = std::move(wrote);
    report["verify_read"] = std::move(read);
    report["verify_text"] = text;
    throw VerifyFailure(text);
}

template <typename Item>
void Compare(Report& report, const VerifiedData& data, const std::vector<Item>& wrote,
             const std::vector<Item>& read) {
    for (size_t i = 0; i < wrote.size(); ++i) {
        // Must come before read[i] is touched. With 4 items written and 3 read back, indexes 0 to
        // 2 are compared first, then index 3 ends here with a null read value.
        if (i >= read.size()) {
            Mismatch(report, data, i, "ends before", wrote[i], nullptr,
                     "wrote " + Hex(wrote[i]) + "; " + std::to_string(read.size()) + " " +
                         data.item + (read.size() == 1 ? "" : "s") + " read back");
        }
        if (read[i] != wrote[i]) {
            Mismatch(report, data, i, "differs at", wrote[i], read[i],
                     "wrote " + Hex(wrote[i]) + ", read " + Hex(read[i]));
        }
    }
    // Reached only without a difference, as Mismatch never returns. An empty `wrote` also gets
    // here, and surplus items in `read` are ignored.
    report["verify"] = "ok";
    report.Print("%s: verified, the read-back is the same\n", data.name);
}

} // namespace

void SkipVerify(Report& report) {
    report["verify"] = "skipped";
}

void CompareReadBack(Report& report, const VerifiedData& data, const std::vector<uint8_t>& wrote,
                     const std::vector<uint8_t>& read) {
    Compare(report, data, wrote, read);
}

void CompareReadBack(Report& report, const VerifiedData& data, const std::vector<int32_t>& wrote,
                     const std::vector<int32_t>& read) {
    Compare(report, data, wrote, read);
}

void ReadBackFailed(Report& report, const VerifiedData& data, const DeviceFailure& failure) {
    const std::string text =
        std::string(data.name) +
        ": the device acknowledged the write, but the read-back failed: " + failure.what();
    report["verify"] = "failed";
    report["verify_result"] = failure.code();
    report["verify_name"] = ResultNameJson(failure.operation(), failure.code());
    report["verify_text"] = text;
    throw VerifyFailure(text);
}

} // namespace zvtool
