#include "Commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <vector>

#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Numbers.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// Words of one read: the library returns at most 128.
constexpr uint32_t WORD_CAPACITY = 128;
// More words than this do not fit one request; the library would send nothing.
constexpr size_t MAX_WORDS_SENT = 474;
// The device information is at most the library's 2048-byte response buffer.
constexpr uint32_t INFO_CAPACITY = 2048;

int32_t RequirePort(const GlobalOptions& global) {
    if (global.port.empty()) {
        throw UsageError("this command talks to a device: give its COM port with --port N");
    }
    return ResolvePortArgument(global.port);
}

void PrintWords(const char* what, const std::vector<int32_t>& words, uint32_t count) {
    std::printf("%s: %u word%s\n", what, count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("  [%3u] %s %11d\n", i, Hex32(static_cast<uint32_t>(words[i])).c_str(),
                    words[i]);
    }
}

std::vector<int32_t> ParseWords(const std::vector<std::string>& texts) {
    if (texts.size() > MAX_WORDS_SENT) {
        throw UsageError("at most " + std::to_string(MAX_WORDS_SENT) +
                         " words fit one request, not " + std::to_string(texts.size()));
    }
    std::vector<int32_t> words;
    for (const std::string& text : texts) {
        words.push_back(ParseWord(text, "word"));
    }
    return words;
}

using WordReader = int32_t(ZAVURUDIV_CALL*)(int32_t, int32_t*, uint32_t, uint32_t*);
using WordWriter = int32_t(ZAVURUDIV_CALL*)(int32_t, const int32_t*, uint32_t);

void ReadWords(int32_t port, WordReader reader, const char* call, const char* what) {
    Device device(port);
    std::vector<int32_t> words(WORD_CAPACITY);
    uint32_t count = 0;
    Check(Operation::Device, call, reader(device.handle(), words.data(), WORD_CAPACITY, &count));
    PrintWords(what, words, count);
}

void WriteWords(int32_t port, WordWriter writer, const char* call, const char* what,
                const std::vector<std::string>& texts) {
    const std::vector<int32_t> words = ParseWords(texts);
    Device device(port);
    Check(Operation::Device, call,
          writer(device.handle(), words.data(), static_cast<uint32_t>(words.size())));
    std::printf("%s: %zu word%s sent\n", what, words.size(), words.size() == 1 ? "" : "s");
}

void PrintHexDump(const uint8_t* bytes, size_t size) {
    for (size_t row = 0; row < size; row += 16) {
        std::printf("  %04zx ", row);
        for (size_t i = row; i < row + 16; ++i) {
            if (i < size) {
                std::printf(" %02x", bytes[i]);
            } else {
                std::printf("   ");
            }
        }
        std::printf("  |");
        for (size_t i = row; i < row + 16 && i < size; ++i) {
            std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        }
        std::printf("|\n");
    }
}

// The bytes as text, stopping at a NUL; other control bytes shown as \xNN.
std::string PrintableText(const uint8_t* bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            text += escaped;
        }
    }
    return text;
}

void ShowInfo(int32_t port) {
    Device device(port);
    std::vector<uint8_t> info(INFO_CAPACITY);
    Check(Operation::Device, "ZAVURUDIV_GetDeviceInfo",
          ZAVURUDIV_GetDeviceInfo(device.handle(), info.data(), INFO_CAPACITY));
    // The library does not say how many bytes came: it clears the buffer first, so
    // trailing zeros are the only sign of the answer's end.
    size_t length = info.size();
    while (length > 0 && info[length - 1] == 0) {
        --length;
    }
    std::printf("device info: %zu bytes (up to the last non-zero byte)\n", length);
    PrintHexDump(info.data(), length);
    std::printf("text: \"%s\"\n", PrintableText(info.data(), length).c_str());
}

void ReadCalibration(int32_t port, const std::string& path) {
    Device device(port);
    std::vector<uint8_t> sector(ZAVURUDIV_CALIBRATION_SIZE);
    Check(Operation::Device, "ZAVURUDIV_ReadCalibrationSector",
          ZAVURUDIV_ReadCalibrationSector(device.handle(), sector.data()));
    WriteBinaryFile(path, sector);
    std::printf("calibration sector: %zu bytes written to %s\n", sector.size(), path.c_str());
}

void WriteCalibration(int32_t port, const std::string& path) {
    const std::vector<uint8_t> sector = ReadBinaryFile(path);
    if (sector.size() != ZAVURUDIV_CALIBRATION_SIZE) {
        throw UsageError(path + " holds " + std::to_string(sector.size()) +
                         " bytes; a calibration sector is exactly " +
                         std::to_string(ZAVURUDIV_CALIBRATION_SIZE) + " bytes");
    }
    Device device(port);
    Check(Operation::Device, "ZAVURUDIV_WriteCalibrationSector",
          ZAVURUDIV_WriteCalibrationSector(device.handle(), sector.data()));
    std::printf("calibration sector: %zu bytes from %s written to the device\n", sector.size(),
                path.c_str());
}

void RunTest(int32_t port, const std::string& codeText, const std::string& timeoutText) {
    const uint32_t code = ParseUnsigned(codeText, 0xFFFF, "command code");
    const uint32_t timeout = ParseUnsigned(timeoutText, 0xFFFF, "timeout");
    Device device(port);
    uint64_t value = 0;
    uint32_t length = 0;
    Check(Operation::Device, "ZAVURUDIV_TestRoutine",
          ZAVURUDIV_TestRoutine(device.handle(), code, 0, &value, &length, timeout));
    std::printf("command 0x%04X: value %s (%u), length %u\n", static_cast<unsigned>(code),
                Hex32(static_cast<uint32_t>(value)).c_str(), static_cast<unsigned>(value), length);
}

// Storage of every option and positional of the device commands.
struct DeviceArguments {
    std::vector<std::string> words;
    std::string duty;
    std::string file;
    std::string code;
    std::string timeout = "100";
    std::string image;
};

// `NAME get` and `NAME set W...` for one kind of word list.
void AddWordCommands(CLI::App& app, const char* name, const char* description, WordReader reader,
                     const char* readCall, WordWriter writer, const char* writeCall,
                     const GlobalOptions& global, Action& action,
                     const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* group = app.add_subcommand(name, std::string("Read or send the ") + description);
    group->require_subcommand(1);
    group->add_subcommand("get", std::string("Read the ") + description)
        ->callback([&action, &global, reader, readCall, name] {
            action = [&global, reader, readCall, name] {
                ReadWords(RequirePort(global), reader, readCall, name);
            };
        });
    CLI::App* set = group->add_subcommand("set", std::string("Send the ") + description);
    set->add_option("words", args->words, "The words, decimal or 0x hex (at most 474)")->required();
    set->callback([&action, &global, args, writer, writeCall, name] {
        action = [&global, args, writer, writeCall, name] {
            WriteWords(RequirePort(global), writer, writeCall, name, args->words);
        };
    });
}

} // namespace

void AddSystemCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    app.add_subcommand("version", "Print the library version")->callback([&] {
        action = [] {
            uint32_t version = 0;
            ZAVURUDIV_GetVersion(&version);
            std::printf("library version %u.%u.%u.%u (%s)\n", version >> 24, (version >> 16) & 0xFF,
                        (version >> 8) & 0xFF, version & 0xFF, Hex32(version).c_str());
        };
    });
    app.add_subcommand("ports", "List the COM ports present")->callback([&] {
        action = [&global] {
            const std::vector<PortEntry> ports = ListPorts(global.ports);
            if (ports.empty()) {
                std::printf("no COM ports found\n");
            }
            for (const PortEntry& port : ports) {
                std::printf("COM%-4d %s\n", port.number, port.path.c_str());
            }
        };
    });
}

void AddDeviceCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    auto args = std::make_shared<DeviceArguments>();

    app.add_subcommand("info", "Read the device information bytes")->callback([&] {
        action = [&global] { ShowInfo(RequirePort(global)); };
    });
    app.add_subcommand("status", "Read the status words")->callback([&] {
        action = [&global] {
            ReadWords(RequirePort(global), ZAVURUDIV_GetStatus, "ZAVURUDIV_GetStatus", "status");
        };
    });
    AddWordCommands(app, "control", "control words", ZAVURUDIV_GetControl, "ZAVURUDIV_GetControl",
                    ZAVURUDIV_SetControl, "ZAVURUDIV_SetControl", global, action, args);
    AddWordCommands(app, "currlim", "current-limit configuration words", ZAVURUDIV_GetCurrLimConfig,
                    "ZAVURUDIV_GetCurrLimConfig", ZAVURUDIV_SetCurrLimConfig,
                    "ZAVURUDIV_SetCurrLimConfig", global, action, args);

    CLI::App* duty = app.add_subcommand("duty", "Set the duty cycle");
    duty->add_option("value", args->duty, "The value as the device takes it, decimal or 0x hex")
        ->required();
    duty->callback([&, args] {
        action = [&global, args] {
            const int32_t value = ParseWord(args->duty, "duty cycle");
            Device device(RequirePort(global));
            Check(Operation::Device, "ZAVURUDIV_SetDutyCycle",
                  ZAVURUDIV_SetDutyCycle(device.handle(), value));
            std::printf("duty cycle set to %d (%s)\n", value,
                        Hex32(static_cast<uint32_t>(value)).c_str());
        };
    });

    CLI::App* calib = app.add_subcommand("calib", "Read or write the 1536-byte calibration sector");
    calib->require_subcommand(1);
    CLI::App* calibRead = calib->add_subcommand("read", "Save the device's sector to FILE");
    calibRead->add_option("FILE", args->file, "File to write")->required();
    calibRead->callback([&, args] {
        action = [&global, args] { ReadCalibration(RequirePort(global), args->file); };
    });
    CLI::App* calibWrite =
        calib->add_subcommand("write", "Write FILE (exactly 1536 bytes) to the device's sector");
    calibWrite->add_option("FILE", args->file, "File to send")->required();
    calibWrite->callback([&, args] {
        action = [&global, args] { WriteCalibration(RequirePort(global), args->file); };
    });

    CLI::App* test = app.add_subcommand(
        "test", "Send a command code with no payload and print the answer's value and length");
    test->add_option("CODE", args->code, "Command code, 0 to 0xFFFF")->required();
    test->add_option("--timeout", args->timeout, "Milliseconds to wait for the answer, up to 65535")
        ->type_name("MS")
        ->capture_default_str();
    test->callback([&, args] {
        action = [&global, args] { RunTest(RequirePort(global), args->code, args->timeout); };
    });

    CLI::App* upgrade = app.add_subcommand(
        "upgrade", "Reprogram the device's application firmware from a DWX image");
    upgrade->add_option("IMAGE", args->image, "DWX image file")->required();
    upgrade->callback(
        [&, args] { action = [&global, args] { RunUpgrade(RequirePort(global), args->image); }; });
}

} // namespace zvtool
