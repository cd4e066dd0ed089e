#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Trace.h"

namespace zvtool {

// An upgrade as a whole, from the frames of a capture in file order: its steps with their
// times, the erase, every sector write with its time, the address map with its gaps and
// repeats, and the image that the device acknowledged, as DWX records.
class UpgradeView {
public:
    // Takes the frames as zvtool trace hands them on (with their bytes).
    void Add(const TraceFrame& frame);
    std::string Text() const;
    nlohmann::ordered_json Json() const;
    // A DWX image of what the device acknowledged: version 0 (a capture does not carry
    // it), then one record per address in the order first written, with the data of its
    // last acknowledged write.
    std::vector<uint8_t> Image() const;
    // The SHA-256 of the image's records, to compare with the records of the image sent.
    std::string RecordsSha256() const;
    size_t records() const { return order_.size(); }

private:
    struct Step {
        uint64_t frame;
        uint64_t micros;
        std::string command;
        std::optional<uint64_t> responseMicros;
        std::string outcome; // "" for success, else the failure
    };
    struct Write {
        uint64_t frame;
        uint32_t address;
        uint64_t micros;
        std::optional<uint64_t> responseMicros;
        bool acknowledged;
    };
    std::vector<Step> steps_;
    std::vector<Write> writes_;
    std::map<uint32_t, std::vector<uint8_t>> data_; // acknowledged data by address
    std::vector<uint32_t> order_;                    // addresses in the order first acknowledged
    std::optional<uint64_t> first_;
    uint64_t last_ = 0;
};

} // namespace zvtool
