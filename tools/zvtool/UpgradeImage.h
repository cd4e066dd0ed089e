#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Commands.h"
#include "Image.h"

namespace zvtool {

// The image as the station checked it, before any port is opened.
struct StationImage {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string sha256;
    ImageReport inspection;
};

// Reads and checks the image: readable, the SHA-256 that `expectedSha256` gives (when it
// is not empty), accepted by the library's own reader. A refusal is reported as one
// object naming `ports`, none of which is then opened, and thrown as a Failure.
StationImage LoadStationImage(const GlobalOptions& global, const std::string& path,
                              const std::string& expectedSha256,
                              const std::vector<int32_t>& ports);

// "image app.dwx: 61806 bytes, version 0x0102, 40 records" and its SHA-256, for people.
void DescribeImage(const StationImage& image, const OutputMode& output);

} // namespace zvtool
