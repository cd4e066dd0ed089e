#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtool {

// Whole-file reads and writes; both throw a file Failure naming the path.
std::vector<uint8_t> ReadBinaryFile(const std::string& path);
void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace zvtool
