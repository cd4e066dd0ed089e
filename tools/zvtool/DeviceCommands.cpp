#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Commands.h"
#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Help.h"
#include "Numbers.h"
#include "Text.h"
#include "Upgrade.h"
#include "Verify.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {


void PrintWords(Report& report, const char* what, const std::vector<int32_t>& words) {
    report["words"] = words;
    report.Print("%s: %zu word%s\n", what, words.size(), words.size() == 1 ? "" : "s");
    for (size_t i = 0; i < words.size(); ++i) {
        report.Print("  [%3zu] %s %11d\n", i, Hex32(static_cast<uint32_t>(words[i])).c_str(),
                     words[i]);
    }
}

std::vector<int32_t> ParseWords(const std::vector<std::string>& texts) {
    if (texts.size() > ZAVURUDIV_MAX_SENT_WORDS) {
        throw UsageError("at most " + std::to_string(ZAVURUDIV_MAX_SENT_WORDS) +
                         " words fit one request, not " + std::to_string(texts.size()));
    }
    std::vector<int32_t> words;
    words.reserve(texts.size());
    for (const std::string& text : texts) {
        words.push_back(ParseWord(text, "word"));
    }
    return words;
}

using WordReader = int32_t(ZAVURUDIV_CALL*)(int32_t, int32_t*, uint32_t, uint32_t*);
using WordWriter = int32_t(ZAVURUDIV_CALL*)(int32_t, const int32_t*, uint32_t);

// One kind of word list: its name on the command line and the calls that read and send it.
struct WordKind {
    const char* name;
    const char* description;
    WordReader reader;
    const char* readCall;
    WordWriter writer;
    const char* writeCall;
};

std::vector<int32_t> FetchWords(Device& device, WordReader reader, const char* call) {
    std::vector<int32_t> words(ZAVURUDIV_MAX_READ_WORDS);
    uint32_t count = 0;
    Check(Operation::Device, call,
          reader(device.handle(), words.data(), ZAVURUDIV_MAX_READ_WORDS, &count));
    words.resize(std::min<size_t>(count, words.size()));
    return words;
}

void ReadWords(Device& device, Report& report, WordReader reader, const char* call,
               const char* what) {
    PrintWords(report, what, FetchWords(device, reader, call));
}

void SendWords(Device& device, Report& report, const WordKind& kind,
               const std::vector<int32_t>& words, bool verify) {
    Check(Operation::Device, kind.writeCall,
          kind.writer(device.handle(), words.data(), static_cast<uint32_t>(words.size())));
    report["sent"] = words.size();
    report.Print("%s: %zu word%s sent\n", kind.name, words.size(), words.size() == 1 ? "" : "s");
    if (!verify) {
        SkipVerify(report);
        return;
    }
    VerifyWrite(report, {kind.name, "word", "verify_index"}, words,
                [&] { return FetchWords(device, kind.reader, kind.readCall); });
}

void PrintHexDump(Report& report, const uint8_t* bytes, size_t size) {
    for (size_t row = 0; row < size; row += 16) {
        std::string line = "  ";
        const size_t count = std::min<size_t>(16, size - row);
        line += HexDigits(row, 4) + "  " + HexBytes(bytes + row, count, " ");
        line += std::string(3 * (16 - count), ' ');
        line += "  |";
        for (size_t i = row; i < row + 16 && i < size; ++i) {
            line += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        report.Print("%s|\n", line.c_str());
    }
}


void ShowMode(Device& device, Report& report) {
    const DeviceMode mode = QueryMode(device.handle());
    Check(Operation::Device, "ZAVURUDIV_TestRoutine (mode query, command 187)", mode.result);
    report["mode"] = mode.name();
    if (!mode.known()) {
        report.Print("mode: unknown: the mode query was answered without data\n");
        return;
    }
    report["mode_byte1"] = mode.byte1;
    report.Print("mode: %s (byte 1: %s)\n", mode.name(), Hex8(static_cast<uint8_t>(mode.byte1)).c_str());
    if (mode.bootloader()) {
        report["advice"] = kBootloaderAdvice;
        report.Print("note: %s\n", kBootloaderAdvice);
    }
}

void ShowInfo(Device& device, Report& report) {
    const DeviceInfo info = ReadDeviceInfo(device.handle());
    Check(Operation::Device, "ZAVURUDIV_GetDeviceInfo", info.result);
    // The text ends at the first NUL; the dump shows any bytes after it.
    const std::string text = info.text();
    report["text"] = text;
    report["bytes"] = HexBytes(info.bytes.data(), info.bytes.size());
    report.Print("device info: %zu bytes (up to the last non-zero byte)\n", info.bytes.size());
    PrintHexDump(report, info.bytes.data(), info.bytes.size());
    report.Print("text: \"%s\"\n", text.c_str());
    ShowMode(device, report);
}

std::vector<uint8_t> FetchCalibration(Device& device) {
    std::vector<uint8_t> sector(ZAVURUDIV_CALIBRATION_SIZE);
    Check(Operation::Device, "ZAVURUDIV_ReadCalibrationSector",
          ZAVURUDIV_ReadCalibrationSector(device.handle(), sector.data()));
    return sector;
}

void ReadCalibration(Device& device, Report& report, const std::string& path) {
    const std::vector<uint8_t> sector = FetchCalibration(device);
    WriteBinaryFile(path, sector);
    report["file"] = path;
    report["bytes"] = sector.size();
    report.Print("calibration sector: %zu bytes written to %s\n", sector.size(), path.c_str());
}

std::vector<uint8_t> ReadCalibrationFile(const std::string& path) {
    std::vector<uint8_t> sector = ReadBinaryFile(path);
    if (sector.size() != ZAVURUDIV_CALIBRATION_SIZE) {
        throw UsageError(path + " holds " + std::to_string(sector.size()) +
                         " bytes; a calibration sector is exactly " +
                         std::to_string(ZAVURUDIV_CALIBRATION_SIZE) + " bytes");
    }
    return sector;
}

void WriteCalibration(Device& device, Report& report, const std::string& path,
                      const std::vector<uint8_t>& sector, bool verify) {
    Check(Operation::Device, "ZAVURUDIV_WriteCalibrationSector",
          ZAVURUDIV_WriteCalibrationSector(device.handle(), sector.data()));
    report["file"] = path;
    report["bytes"] = sector.size();
    report.Print("calibration sector: %zu bytes from %s written to the device\n", sector.size(),
                 path.c_str());
    if (!verify) {
        SkipVerify(report);
        return;
    }
    VerifyWrite(report, {"calibration sector", "byte", "verify_offset"}, sector,
                [&] { return FetchCalibration(device); });
}

void SetDuty(Device& device, Report& report, int32_t value) {
    Check(Operation::Device, "ZAVURUDIV_SetDutyCycle",
          ZAVURUDIV_SetDutyCycle(device.handle(), value));
    report["duty"] = value;
    report.Print("duty cycle set to %d (%s)\n", value, Hex32(static_cast<uint32_t>(value)).c_str());
}

void RunTest(Device& device, Report& report, uint32_t code, uint32_t timeout) {
    uint64_t value = 0;
    uint32_t length = 0;
    Check(Operation::Device, "ZAVURUDIV_TestRoutine",
          ZAVURUDIV_TestRoutine(device.handle(), code, 0, &value, &length, timeout));
    report["command"] = code;
    report["value"] = value;
    report["length"] = length;
    report.Print("command 0x%s: value %s (%u), length %u\n",
                 HexDigits(code, 4, HexCase::Upper).c_str(),
                 Hex32(static_cast<uint32_t>(value)).c_str(), static_cast<unsigned>(value), length);
}

// Storage of every option and positional of the device commands.
struct DeviceArguments {
    std::vector<std::string> words;
    std::string duty;
    std::string file;
    std::string code;
    std::string timeout = "100";
    UpgradeOptions upgrade;
    bool noVerify = false;
};

void AddNoVerifyFlag(CLI::App& command, bool& noVerify, const char* what) {
    char text[256];
    std::snprintf(text, sizeof text, help::kNoVerify, what);
    command.add_flag("--no-verify", noVerify, text);
}

// Words that a read cannot give back cannot be verified; unverified, they are sent with a
// warning.
void CheckWordCount(const GlobalOptions& global, const char* name, size_t count, bool verify) {
    if (count <= ZAVURUDIV_MAX_READ_WORDS) {
        return;
    }
    if (verify) {
        throw UsageError(std::to_string(count) + " words cannot be verified: `" + name +
                         " get` reads back at most " + std::to_string(ZAVURUDIV_MAX_READ_WORDS) +
                         " (--no-verify sends them unchecked)");
    }
    if (!global.output.quiet) {
        std::fprintf(stderr,
                     "zvtool: warning: %zu words are sent, but `%s get` reads back at most %d\n",
                     count, name, ZAVURUDIV_MAX_READ_WORDS);
    }
}

// The action that runs `command` on each port of --port.
Action OnEachPort(const GlobalOptions& global, PortCommand command) {
    return [&global, command = std::move(command)] { RunOnEachPort(global, command); };
}

// `NAME get` and `NAME set W...` for one kind of word list.
void AddWordCommands(CLI::App& app, const WordKind& kind, const GlobalOptions& global,
                     Action& action, const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* group = AddGroup(app, kind.name);
    AddCommand(*group, "get", action, OnEachPort(global, [kind](Device& device, Report& report) {
                   ReadWords(device, report, kind.reader, kind.readCall, kind.name);
               }));
    CLI::App* set = AddCommand(*group, "set", action, [&global, args, kind] {
        const std::vector<int32_t> words = ParseWords(args->words);
        const bool verify = !args->noVerify;
        CheckWordCount(global, kind.name, words.size(), verify);
        RunOnEachPort(global, [&](Device& device, Report& report) {
            SendWords(device, report, kind, words, verify);
        });
    });
    set->add_option("words", args->words, "The words, decimal or 0x hex (at most 474)")->required();
    AddNoVerifyFlag(*set, args->noVerify, "the words");
}

// `calib read FILE` and `calib write FILE`.
void AddCalibCommands(CLI::App& app, const GlobalOptions& global, Action& action,
                      const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* calib = AddGroup(app, "calib");
    CLI::App* read = AddCommand(*calib, "read", action, [&global, args] {
            if (RequirePorts(global).size() > 1) {
                throw UsageError("calib read writes one file: give it one port");
            }
            RunOnEachPort(global, [args](Device& device, Report& report) {
                ReadCalibration(device, report, args->file);
            });
        });
    read->add_option("FILE", args->file, "File to write")->required();
    CLI::App* write = AddCommand(*calib, "write", action, [&global, args] {
            const std::vector<uint8_t> sector = ReadCalibrationFile(args->file);
            RunOnEachPort(global, [&](Device& device, Report& report) {
                WriteCalibration(device, report, args->file, sector, !args->noVerify);
            });
        });
    write->add_option("FILE", args->file, "File to send")->required();
    AddNoVerifyFlag(*write, args->noVerify, "the sector");
}

void AddUpgradeCommand(CLI::App& app, const GlobalOptions& global, Action& action,
                       const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* upgrade = AddCommand(app, "upgrade", action,
                                   [&global, args] { RunUpgrade(global, args->upgrade); });
    upgrade->add_option("IMAGE", args->upgrade.image, help::kUpgradeImage)->required();
    upgrade->add_option("--sha256", args->upgrade.sha256, help::kUpgradeSha256)->type_name("HEX");
    upgrade->add_option("--retries", args->upgrade.retries, help::kUpgradeRetries)
        ->type_name("N")
        ->capture_default_str();
    upgrade->add_option("--retry-delay", args->upgrade.retryDelay, help::kUpgradeRetryDelay)
        ->type_name("S")
        ->capture_default_str();
    upgrade->add_option("--retry-wait", args->upgrade.retryWait, help::kUpgradeRetryWait)
        ->type_name("S")
        ->capture_default_str();
    upgrade->add_flag("--wait", args->upgrade.wait, help::kUpgradeWait);
    upgrade->add_option("--wait-limit", args->upgrade.waitLimit, help::kUpgradeWaitLimit)
        ->type_name("S")
        ->capture_default_str();
    upgrade->add_flag("--loop", args->upgrade.loop, help::kUpgradeLoop);
    upgrade->add_option("--jobs", args->upgrade.jobs, help::UpgradeJobs())->type_name("N");
}

} // namespace

void AddDeviceCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    // Filled while parsing, read by the chosen command's action afterwards.
    auto args = std::make_shared<DeviceArguments>();

    AddCommand(app, "info", action, OnEachPort(global, ShowInfo));
    AddCommand(app, "mode", action, OnEachPort(global, ShowMode));
    AddCommand(app, "status", action, OnEachPort(global, [](Device& device, Report& report) {
                   ReadWords(device, report, ZAVURUDIV_GetStatus, "ZAVURUDIV_GetStatus", "status");
               }));
    AddWordCommands(app,
                    {"control", "control words", ZAVURUDIV_GetControl, "ZAVURUDIV_GetControl",
                     ZAVURUDIV_SetControl, "ZAVURUDIV_SetControl"},
                    global, action, args);
    AddWordCommands(app,
                    {"currlim", "current-limit configuration words", ZAVURUDIV_GetCurrLimConfig,
                     "ZAVURUDIV_GetCurrLimConfig", ZAVURUDIV_SetCurrLimConfig,
                     "ZAVURUDIV_SetCurrLimConfig"},
                    global, action, args);

    CLI::App* duty = AddCommand(app, "duty", action, [&global, args] {
        const int32_t value = ParseWord(args->duty, "duty cycle");
        RunOnEachPort(global,
                      [value](Device& device, Report& report) { SetDuty(device, report, value); });
    });
    duty->add_option("value", args->duty, "The value as the device takes it, decimal or 0x hex")
        ->required();

    AddCalibCommands(app, global, action, args);

    CLI::App* test = AddCommand(app, "test", action, [&global, args] {
            const uint32_t code = ParseUnsigned(args->code, 0xFFFF, "command code");
            const uint32_t timeout = ParseUnsigned(args->timeout, 0xFFFF, "timeout");
            RunOnEachPort(global, [code, timeout](Device& device, Report& report) {
                RunTest(device, report, code, timeout);
            });
        });
    test->add_option("CODE", args->code, "Command code, 0 to 0xFFFF")->required();
    test->add_option("--timeout", args->timeout, "Milliseconds to wait for the answer, up to 65535")
        ->type_name("MS")
        ->capture_default_str();

    AddUpgradeCommand(app, global, action, args);
}

} // namespace zvtool
