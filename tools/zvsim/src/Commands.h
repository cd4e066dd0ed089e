#pragma once

#include <string>
#include <vector>

namespace zvsim {

class Simulator;

// Executes one control line and returns its reply lines: one starting with "ok" or
// "err", or for listings any number of lines and then "end".
std::vector<std::string> ExecuteCommand(Simulator& simulator, const std::string& line);

// Whether the line's command replies with a listing.
bool IsListing(const std::string& line);

// The command summary, shared by `help` and --help.
const char* ControlHelp();

} // namespace zvsim
