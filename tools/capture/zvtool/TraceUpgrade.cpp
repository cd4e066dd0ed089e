/*
 * Builds a picture of a whole upgrade from its single frames. Add files each request either as a
 * step or as a sector write, and keeps the data of acknowledged writes by address. Json works out
 * times, gaps and repeats from those lists, and Text formats what Json returns, so the two reports
 * cannot disagree. Image joins the kept sectors into records, and RecordsSha256 hashes that image
 * without its header. The reports change nothing and cover the frames added so far.
 */
#include "TraceUpgrade.h"

#include <algorithm>
#include <cstdio>

#include "ByteOrder.h"
#include "Numbers.h"
#include "Sha256.h"

namespace zvtool {
namespace {

constexpr uint16_t kSectorWrite = 177;
// Serves both as the data length a write must have to be kept and as the distance expected between
// consecutive addresses.
constexpr size_t kSectorSize = 1536;
constexpr size_t kFrameHead = 4; // start, length, tag
constexpr size_t kCodeAndAddress = 6;
constexpr uint8_t kMarker = 0xAA;
constexpr uint8_t kProduct = 10;

std::string Ms(uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
    return text;
}

using zvcommon::PutLe32;

} // namespace

// Only requests count. The answer's time and outcome are read from the request itself, so a frame
// must be handed in after its answer is known or given up.
void UpgradeView::Add(const TraceFrame& frame) {
    if (!frame.request.value_or(false) || frame.kind != "frame" || !frame.code) {
        return;
    }
    // An optional rather than 0 for "unset", since 0 could be a real timestamp.
    if (!first_) {
        first_ = frame.microseconds;
    }
    // Tracks the end of the latest exchange, not the last request: one sent at 1000000 and
    // answered after 250000 moves this to 1250000. The maximum keeps it from going back.
    last_ = std::max(last_, frame.microseconds + frame.responseMicros.value_or(0));
    const bool acknowledged = frame.responseIn && frame.failure.empty();
    if (*frame.code != kSectorWrite) {
        steps_.push_back({frame.number, frame.microseconds, CommandCodeName(*frame.code),
                          frame.responseMicros, frame.failure});
        return;
    }
    // A write without a decoded address cannot be placed in the map, so it is not listed, though
    // its time already counts in the total.
    if (!frame.address) {
        return;
    }
    writes_.push_back({frame.number, *frame.address, frame.microseconds, frame.responseMicros, acknowledged});
    const size_t dataAt = kFrameHead + kCodeAndAddress;
    // The data starts at 4 + 6 = 10, so a full write is 10 + 1536 + 1 = 1547 bytes. An
    // acknowledged write of another size stays in the list of writes but adds no record to the
    // image.
    if (acknowledged && frame.bytes.size() == dataAt + kSectorSize + 1) {
        // The lookup must come before the assignment below, whose operator[] creates the key. A
        // second write to an address replaces the data but keeps the record's first place in the
        // order.
        if (data_.count(*frame.address) == 0) {
            order_.push_back(*frame.address);
        }
        data_[*frame.address].assign(frame.bytes.begin() + static_cast<long>(dataAt),
                                     frame.bytes.begin() + static_cast<long>(dataAt + kSectorSize));
    }
}

std::vector<uint8_t> UpgradeView::Image() const {
    std::vector<uint8_t> image{kMarker, 0, 0, 0, kProduct, 0};
    for (const uint32_t address : order_) {
        image.push_back(kMarker);
        PutLe32(image, address);
        PutLe32(image, kSectorSize);
        // Add fills order_ and data_ together, so each address listed has its data; at() would
        // throw if they ever drifted apart.
        const std::vector<uint8_t>& data = data_.at(address);
        image.insert(image.end(), data.begin(), data.end());
    }
    return image;
}

std::string UpgradeView::RecordsSha256() const {
    std::vector<uint8_t> image = Image();
    // Drops the six header bytes that Image puts first, so the hash does not depend on the version
    // there. If the header changes length, this number must follow.
    image.erase(image.begin(), image.begin() + 6);
    return Sha256Hex(image);
}

nlohmann::ordered_json UpgradeView::Json() const {
    // Without any request both ends are 0, and the total comes out as 0 rather than wrapping.
    const uint64_t first = first_.value_or(0);
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const Step& step : steps_) {
        nlohmann::ordered_json item{{"frame", step.frame},
                                    {"time", static_cast<double>(step.micros - first) / 1e6},
                                    {"command", step.command}};
        if (step.responseMicros) {
            item["response_ms"] = static_cast<double>(*step.responseMicros) / 1000.0;
        }
        if (!step.outcome.empty()) {
            item["failure"] = step.outcome;
        }
        steps.push_back(item);
    }
    nlohmann::ordered_json writes = nlohmann::ordered_json::array();
    std::map<uint32_t, int> seen;
    uint64_t gaps = 0;
    std::optional<uint32_t> previous;
    for (const Write& write : writes_) {
        nlohmann::ordered_json item{{"frame", write.frame},
                                    {"addr", write.address},
                                    {"time", static_cast<double>(write.micros - first) / 1e6},
                                    {"acknowledged", write.acknowledged}};
        if (write.responseMicros) {
            item["response_ms"] = static_cast<double>(*write.responseMicros) / 1000.0;
        }
        // A repeated address is never counted as a gap. Otherwise any address but the one right
        // after the previous write is, including a lower one. With 1536 being 0x600, writes to
        // 0x8000, 0x8600 and 0x9200 give one gap, before 0x9200, as 0x8C00 was expected. The first
        // write has no predecessor and so no gap.
        if (++seen[write.address] > 1) {
            item["repeat"] = true;
        } else if (previous && write.address != *previous + kSectorSize) {
            item["gap_before"] = true;
            ++gaps;
        }
        // Repeats move this too, so the next new address is measured from the sector written
        // again, not from the highest one so far.
        previous = write.address;
        writes.push_back(item);
    }
    // Finds the first erase only, by the name that CommandCodeName gave the step.
    const auto erase = std::find_if(steps_.begin(), steps_.end(),
                                    [](const Step& step) { return step.command == "BL_ERASE"; });
    nlohmann::ordered_json json{{"steps", steps}, {"sector_writes", writes},
                                {"records", order_.size()}, {"gaps", gaps},
                                {"repeats", writes_.size() - seen.size()},
                                {"total_s", static_cast<double>(last_ - first) / 1e6},
                                {"records_sha256", RecordsSha256()}};
    if (erase != steps_.end() && erase->responseMicros) {
        json["erase_ms"] = static_cast<double>(*erase->responseMicros) / 1000.0;
    }
    return {{"upgrade", json}};
}

std::string UpgradeView::Text() const {
    // Must be a copy: the object returned by Json() is gone at the end of this statement.
    const nlohmann::ordered_json json = Json()["upgrade"];
    std::string text = "upgrade:\n";
    bool writesShown = false;
    // Prints the whole block of writes at once. Unanswered writes are listed but have no time, so
    // they do not affect the minimum, median or maximum.
    const auto showWrites = [&] {
        std::vector<double> times;
        for (const auto& write : json["sector_writes"]) {
            if (write.contains("response_ms")) {
                times.push_back(write["response_ms"].get<double>());
            }
        }
        std::sort(times.begin(), times.end());
        char line[160];
        // Times go back from milliseconds to microseconds for Ms. With an even count the median is
        // the upper of the middle two, so of 4 times the third. The joined string is a temporary
        // that lives until snprintf returns; its c_str() must not be stored for later use.
        std::snprintf(line, sizeof line,
                      "  %zu sector writes, %zu records acknowledged; per write %s\n",
                      json["sector_writes"].size(), static_cast<size_t>(json["records"]),
                      times.empty() ? "-"
                                    : (Ms(static_cast<uint64_t>(times.front() * 1000)) + " min, " +
                                       Ms(static_cast<uint64_t>(times[times.size() / 2] * 1000)) +
                                       " median, " +
                                       Ms(static_cast<uint64_t>(times.back() * 1000)) + " max")
                                          .c_str());
        text += line;
        for (const auto& write : json["sector_writes"]) {
            text += "    " + Hex32(write["addr"].get<uint32_t>()) +
                    (write.contains("response_ms")
                         ? "  " + Ms(static_cast<uint64_t>(write["response_ms"].get<double>() * 1000))
                         : std::string("  no answer")) +
                    (write["acknowledged"].get<bool>() ? "" : "  [not acknowledged]") +
                    (write.contains("repeat") ? "  [repeat]" : "") +
                    (write.contains("gap_before") ? "  [gap before]" : "") + "\n";
        }
        writesShown = true;
    };
    for (const auto& step : json["steps"]) {
        // The block goes in before the first step sent after the first write. With writes in
        // frames 9 to 40, a step in frame 20 is therefore printed below all of them.
        if (!writesShown && !json["sector_writes"].empty() &&
            step["frame"].get<uint64_t>() > json["sector_writes"][0]["frame"].get<uint64_t>()) {
            showWrites();
        }
        char line[160];
        std::snprintf(line, sizeof line, "  %9.3f s  %-20s %s%s\n", step["time"].get<double>(),
                      step["command"].get<std::string>().c_str(),
                      step.contains("response_ms")
                          ? Ms(static_cast<uint64_t>(step["response_ms"].get<double>() * 1000)).c_str()
                          : "no answer",
                      step.contains("failure")
                          ? ("  [" + step["failure"].get<std::string>() + "]").c_str()
                          : "");
        text += line;
    }
    // Reached when no step followed the first write, or when there were no writes, in which case
    // the block is one line with a count of 0.
    if (!writesShown) {
        showWrites();
    }
    char tail[200];
    std::snprintf(tail, sizeof tail,
                  "  erase %s; %llu gaps, %llu repeats; %.3f s in all\n  records SHA-256 %s\n",
                  json.contains("erase_ms")
                      ? Ms(static_cast<uint64_t>(json["erase_ms"].get<double>() * 1000)).c_str()
                      : "not seen",
                  static_cast<unsigned long long>(json["gaps"].get<uint64_t>()),
                  static_cast<unsigned long long>(json["repeats"].get<uint64_t>()),
                  json["total_s"].get<double>(), json["records_sha256"].get<std::string>().c_str());
    return text + tail;
}

} // namespace zvtool
