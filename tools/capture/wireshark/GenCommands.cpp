// Writes the dissector's command table from CommandTable.h into zavurudiv.lua, between
// its BEGIN and END lines, or checks that it is there as written:
//
//   gen_commands --check|--write zavurudiv.lua
//
// The Lua file stays one file that Wireshark loads as it is; the capture_lua_current test
// fails when the table there differs, and `cmake --build <build dir> --target capture_lua`
// writes it again.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CommandTable.h"

namespace {

constexpr const char* kBegin = "-- BEGIN COMMANDS";
constexpr const char* kEnd = "-- END COMMANDS";

std::string Table() {
    std::ostringstream out;
    out << kBegin << " (generated from tools/capture/CommandTable.h: target capture_lua)\n";
    out << "-- The library's names (without CMD_) and its time-out of each command in ms; 0: the\n"
           "-- host's, through the test command.\n";
    out << "local COMMANDS = {\n";
    for (const auto& command : zvcapture::kCommands) {
        out << "    [" << command.code << "] = \"" << command.name << "\",\n";
    }
    out << "}\nlocal TIMEOUTS = {\n";
    for (const auto& command : zvcapture::kCommands) {
        out << "    [" << command.code << "] = " << command.timeoutMs << ",\n";
    }
    out << "}\n";
    out << "local ANSWER_HORIZON = " << zvcapture::kAnswerHorizonMicros / 1000000 << "\n";
    out << "local HOST_TIMEOUT_HORIZON = " << zvcapture::kHostTimeoutHorizonMicros / 1000000
        << "\n";
    out << kEnd << "\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "--check" && mode != "--write") {
        std::cerr << "usage: gen_commands --check|--write zavurudiv.lua\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string lua = read.str();
    const size_t begin = lua.find(kBegin);
    const size_t endLine = lua.find(kEnd);
    if (!in || begin == std::string::npos || endLine == std::string::npos || endLine < begin) {
        std::cerr << argv[2] << ": no " << kBegin << " ... " << kEnd << " block\n";
        return 1;
    }
    const size_t end = lua.find('\n', endLine);
    const std::string current = lua.substr(begin, end == std::string::npos ? end : end + 1 - begin);
    const std::string table = Table();
    if (mode == "--check") {
        if (current != table) {
            std::cerr << argv[2] << ": the command table differs from CommandTable.h; write it "
                                    "again with `cmake --build <build dir> --target capture_lua`\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << lua.substr(0, begin) << table
        << (end == std::string::npos ? std::string() : lua.substr(end + 1));
    return out ? 0 : 1;
}
