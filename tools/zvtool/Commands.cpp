/*
 * Defines the tool's subcommands and carries them out on one or more devices. Parsing only fills
 * the shared arguments and stores the chosen command's Action; the work starts when the caller
 * runs that Action. Most device commands check their arguments first and then go through
 * RunOnEachPort, which opens port after port, gives each its own Report and passes the open Device
 * through RunAdvised to the command's function. Library results go through Check, and failures
 * come back as exceptions that RunOnEachPort records for the port. Upgrade takes its own way
 * through RunUpgrade.
 */
#include "Commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Numbers.h"
#include "PortDetails.h"
#include "Terminal.h"
#include "Text.h"
#include "Upgrade.h"
#include "Verify.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// Puts the signed values into the report and prints each word twice, as its 32 bits in hex and as
// a signed number, because a word may be either a set of bits or a quantity. An empty list prints
// just the line with the count.
void PrintWords(Report& report, const char* what, const std::vector<int32_t>& words) {
    report["words"] = words;
    report.Print("%s: %zu word%s\n", what, words.size(), words.size() == 1 ? "" : "s");
    for (size_t i = 0; i < words.size(); ++i) {
        report.Print("  [%3zu] %s %11d\n", i, Hex32(static_cast<uint32_t>(words[i])).c_str(),
                     words[i]);
    }
}

// The count is tested before any word is parsed. The caller runs this before it opens a port, so a
// list that is too long or holds a bad word changes no device.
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
    // The texts are plain pointers that copies of this struct share, and the copies live in stored
    // actions. They must therefore point to string literals or something else that lasts as long
    // as those actions.
    const char* name;
    const char* description;
    WordReader reader;
    // Names the library call for Check, so that a failure can say which call it came from.
    const char* readCall;
    WordWriter writer;
    const char* writeCall;
};

// Reads into a buffer of the largest size a read can need, then cuts it to the count the library
// gave. With a count of 3, three words remain. The minimum keeps a larger count from growing the
// list with zeros that were never read.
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

// Sends the words and, if asked, reads them back with the call that the get command uses. The
// words must already be within the limits that ParseWords and CheckWordCount test, as nothing here
// looks at their number.
void SendWords(Device& device, Report& report, const WordKind& kind,
               const std::vector<int32_t>& words, bool verify) {
    Check(Operation::Device, kind.writeCall,
          kind.writer(device.handle(), words.data(), static_cast<uint32_t>(words.size())));
    // Recorded before the read-back, so the report still tells what was sent when the comparison
    // fails.
    report["sent"] = words.size();
    report.Print("%s: %zu word%s sent\n", kind.name, words.size(), words.size() == 1 ? "" : "s");
    if (!verify) {
        SkipVerify(report);
        return;
    }
    // The read-back is passed as a function, so VerifyWrite does the reading itself and can treat
    // a failed read as part of the verification.
    VerifyWrite(report, {kind.name, "word", "verify_index"}, words,
                [&] { return FetchWords(device, kind.reader, kind.readCall); });
}

// Prints rows of 16 bytes, each with its offset in hex, the bytes and their characters. For 20
// bytes there are two rows, 0000 and 0010, the second with 4 bytes and 12 blank cells. No bytes
// give no rows.
void PrintHexDump(Report& report, const uint8_t* bytes, size_t size) {
    for (size_t row = 0; row < size; row += 16) {
        std::string line = "  ";
        char cell[24]; // room for any size_t, though a dump is never that long
        std::snprintf(cell, sizeof cell, "%04zx ", row);
        line += cell;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < size) {
                std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
                line += cell;
            } else {
                // As wide as a byte's cell, so the character column of a short last row lines up
                // with the rows above.
                line += "   ";
            }
        }
        line += "  |";
        for (size_t i = row; i < row + 16 && i < size; ++i) {
            // Only printable ASCII is shown as itself; a control character could move the cursor
            // or change the terminal's state.
            line += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        report.Print("%s|\n", line.c_str());
    }
}

// Two digits a byte without separators, so the bytes 0A and FF give 0aff and the length of the
// text is twice the number of bytes. The cell has room for the digits and the closing NUL.
std::string HexBytes(const uint8_t* bytes, size_t size) {
    std::string hex;
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        hex += cell;
    }
    return hex;
}

// A query that fails ends in Check; one that succeeds without data is a valid answer and is
// reported as unknown. In that case the function returns before mode_byte1 is set, so the key is
// present only when there was a byte to show.
void ShowMode(Device& device, Report& report) {
    const DeviceMode mode = QueryMode(device.handle());
    Check(Operation::Device, "ZAVURUDIV_TestRoutine (mode query, command 187)", mode.result);
    report["mode"] = mode.name();
    if (!mode.known()) {
        report.Print("mode: unknown: the mode query was answered without data\n");
        return;
    }
    report["mode_byte1"] = mode.byte1;
    report.Print("mode: %s (byte 1: 0x%02X)\n", mode.name(), mode.byte1);
    if (mode.bootloader()) {
        report["advice"] = kBootloaderAdvice;
        report.Print("note: %s\n", kBootloaderAdvice);
    }
}

// Asks the device twice, first for the information and then for its mode. The information is in
// the report and printed before the second request, so it is kept if the mode query fails.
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

// The library call takes no length, so the buffer must have the full ZAVURUDIV_CALIBRATION_SIZE
// before the call.
std::vector<uint8_t> FetchCalibration(Device& device) {
    std::vector<uint8_t> sector(ZAVURUDIV_CALIBRATION_SIZE);
    Check(Operation::Device, "ZAVURUDIV_ReadCalibrationSector",
          ZAVURUDIV_ReadCalibrationSector(device.handle(), sector.data()));
    return sector;
}

// The sector is read completely before the file is touched, so a device that fails to answer
// leaves an existing file as it was.
void ReadCalibration(Device& device, Report& report, const std::string& path) {
    const std::vector<uint8_t> sector = FetchCalibration(device);
    WriteBinaryFile(path, sector);
    report["file"] = path;
    report["bytes"] = sector.size();
    report.Print("calibration sector: %zu bytes written to %s\n", sector.size(), path.c_str());
}

// The exact size matters because the library's write call takes only a pointer: a shorter buffer
// would be read past its end, and the surplus of a longer one would be dropped without a word.
std::vector<uint8_t> ReadCalibrationFile(const std::string& path) {
    std::vector<uint8_t> sector = ReadBinaryFile(path);
    if (sector.size() != ZAVURUDIV_CALIBRATION_SIZE) {
        throw UsageError(path + " holds " + std::to_string(sector.size()) +
                         " bytes; a calibration sector is exactly " +
                         std::to_string(ZAVURUDIV_CALIBRATION_SIZE) + " bytes");
    }
    return sector;
}

// The sector must hold ZAVURUDIV_CALIBRATION_SIZE bytes, which ReadCalibrationFile has made
// certain. The path is used for the report only; the file is not read again here, so each port
// gets the same bytes.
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

// Sends the value as it is, with no range check and no read-back. The printed line gives it both
// ways, so 500 appears with its hex form 1F4.
void SetDuty(Device& device, Report& report, int32_t value) {
    Check(Operation::Device, "ZAVURUDIV_SetDutyCycle",
          ZAVURUDIV_SetDutyCycle(device.handle(), value));
    report["duty"] = value;
    report.Print("duty cycle set to %d (%s)\n", value, Hex32(static_cast<uint32_t>(value)).c_str());
}

// Sends the code with a payload argument of 0. The outputs start at zero, so they are defined even
// where the library leaves them alone. The report keeps the whole 64-bit value, while the printed
// line shows its low 32 bits.
void RunTest(Device& device, Report& report, uint32_t code, uint32_t timeout) {
    uint64_t value = 0;
    uint32_t length = 0;
    Check(Operation::Device, "ZAVURUDIV_TestRoutine",
          ZAVURUDIV_TestRoutine(device.handle(), code, 0, &value, &length, timeout));
    report["command"] = code;
    report["value"] = value;
    report["length"] = length;
    report.Print("command 0x%04X: value %s (%u), length %u\n", static_cast<unsigned>(code),
                 Hex32(static_cast<uint32_t>(value)).c_str(), static_cast<unsigned>(value), length);
}

// A -4 from a device in its bootloader means the application is missing; say how to
// get it back rather than leave the user with a status code.
void RunAdvised(Device& device, Report& report, const PortCommand& command) {
    // The command runs while the device is still open, so the handler can use the same handle to
    // ask for the mode.
    try {
        command(device, report);
    } catch (const DeviceFailure& failure) {
        // Only a status error from a device operation can mean a missing application; everything
        // else goes on unchanged and costs no further request.
        if (failure.operation() != Operation::Device ||
            failure.code() != ZOBA_DI_ResponseStatusError) {
            throw;
        }
        const DeviceMode mode = QueryMode(device.handle());
        // Unless the device says that it is in its bootloader, the first failure is passed on as
        // it was, so the mode query does not hide it.
        if (!mode.bootloader()) {
            throw;
        }
        report["mode"] = mode.name();
        // Operation and code stay the same, so the reported result does not change; only the text
        // gains the advice.
        throw DeviceFailure(failure.operation(), failure.code(),
                            std::string(failure.what()) + ": " + kBootloaderAdvice);
    }
}

// Storage of every option and positional of the device commands.
struct DeviceArguments {
    // One instance serves all device commands. Their actions share its ownership, so the fields
    // that CLI11 writes into outlive AddDeviceCommands. Numbers stay text until the action parses
    // them, which puts the range checks and their messages in one place, ahead of the opening of
    // any port.
    std::vector<std::string> words;
    std::string duty;
    std::string file;
    std::string code;
    // Milliseconds, as text like a given value, so the default goes through the same ParseUnsigned
    // call.
    std::string timeout = "100";
    UpgradeOptions upgrade;
    bool noVerify = false;
};

void AddNoVerifyFlag(CLI::App& command, bool& noVerify, const char* what) {
    command.add_flag("--no-verify", noVerify,
                     std::string("Do not read ") + what +
                         " back to compare with what was sent (the device's acknowledgement "
                         "is then all there is)");
}

// Words that a read cannot give back cannot be verified; unverified, they are sent with a
// warning.
void CheckWordCount(const GlobalOptions& global, const char* name, size_t count, bool verify) {
    // More words can be sent than read back, so a count between the two limits is possible and
    // needs a decision. With verification it is refused before anything is sent, since the
    // comparison could not cover the last words.
    if (count <= ZAVURUDIV_MAX_READ_WORDS) {
        return;
    }
    if (verify) {
        throw UsageError(std::to_string(count) + " words cannot be verified: `" + name +
                         " get` reads back at most " + std::to_string(ZAVURUDIV_MAX_READ_WORDS) +
                         " (--no-verify sends them unchecked)");
    }
    // Goes to stderr, so stdout still holds nothing but reports, which matters to a program that
    // reads the JSON.
    if (!global.output.quiet) {
        std::fprintf(stderr,
                     "zvtool: warning: %zu words are sent, but `%s get` reads back at most %d\n",
                     count, name, ZAVURUDIV_MAX_READ_WORDS);
    }
}

// The action that runs `command` on each port of --port.
Action OnEachPort(const GlobalOptions& global, PortCommand command) {
    // global is held by reference: it must outlive the action, and its values are those at the
    // time the action runs, after parsing. The command is moved into the action, which may run
    // long after this call has returned.
    return [&global, command = std::move(command)] { RunOnEachPort(global, command); };
}

// `NAME get` and `NAME set W...` for one kind of word list.
void AddWordCommands(CLI::App& app, const WordKind& kind, const GlobalOptions& global,
                     Action& action, const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* group =
        app.add_subcommand(kind.name, std::string("Read or send the ") + kind.description);
    // The group does nothing by itself, so naming it without get or set is a parse error.
    group->require_subcommand(1);
    const std::string name = kind.name;
    SetExamples(*group,
                {"zvtool --port 3 " + name + " get", "zvtool --port 3 " + name + " set 0 0x10 -1"});
    // kind is captured by value in both actions, because the callers pass a temporary that is gone
    // before either action runs.
    CLI::App* get = AddCommand(*group, "get", std::string("Read the ") + kind.description, action,
                               OnEachPort(global, [kind](Device& device, Report& report) {
                                   ReadWords(device, report, kind.reader, kind.readCall, kind.name);
                               }));
    SetExamples(*get,
                {"zvtool --port 3 " + name + " get", "zvtool --json --port 3,4 " + name + " get"});
    const std::string setHelp =
        std::string("Send the ") + kind.description + " and read them back to verify them";
    CLI::App* set = AddCommand(*group, "set", setHelp, action, [&global, args, kind] {
        // Everything that can be wrong with the arguments is settled here, once for all ports.
        // With several ports, a bad word is therefore refused before the first device has been
        // written.
        const std::vector<int32_t> words = ParseWords(args->words);
        const bool verify = !args->noVerify;
        CheckWordCount(global, kind.name, words.size(), verify);
        // Capturing by reference is enough here, as RunOnEachPort calls the function only before
        // it returns.
        RunOnEachPort(global, [&](Device& device, Report& report) {
            SendWords(device, report, kind, words, verify);
        });
    });
    set->add_option("words", args->words, "The words, decimal or 0x hex (at most 474)")->required();
    AddNoVerifyFlag(*set, args->noVerify, "the words");
    SetExamples(*set, {"zvtool --port 3 " + name + " set 0 0x10 -1",
                       "zvtool --json --port 3-6 " + name + " set 7"});
}

// `calib read FILE` and `calib write FILE`.
void AddCalibCommands(CLI::App& app, const GlobalOptions& global, Action& action,
                      const std::shared_ptr<DeviceArguments>& args) {
    CLI::App* calib = app.add_subcommand("calib", "Read or write the 1536-byte calibration sector");
    calib->require_subcommand(1);
    SetExamples(*calib,
                {"zvtool --port 3 calib read cal.bin", "zvtool --port 3 calib write cal.bin"});
    CLI::App* read =
        AddCommand(*calib, "read", "Save the device's sector to FILE", action, [&global, args] {
            // Each further port would overwrite the file of the one before. The list is resolved
            // here only to count the ports; RunOnEachPort resolves it again for its own use.
            if (RequirePorts(global).size() > 1) {
                throw UsageError("calib read writes one file: give it one port");
            }
            RunOnEachPort(global, [args](Device& device, Report& report) {
                ReadCalibration(device, report, args->file);
            });
        });
    read->add_option("FILE", args->file, "File to write")->required();
    SetExamples(*read, {"zvtool --port 3 calib read cal.bin"});
    CLI::App* write = AddCommand(
        *calib, "write",
        "Write FILE (exactly 1536 bytes) to the device's sector and read it back to verify it",
        action, [&global, args] {
            // Read once and before any port is opened, so a missing file or one of the wrong size
            // is refused without touching a device.
            const std::vector<uint8_t> sector = ReadCalibrationFile(args->file);
            RunOnEachPort(global, [&](Device& device, Report& report) {
                WriteCalibration(device, report, args->file, sector, !args->noVerify);
            });
        });
    write->add_option("FILE", args->file, "File to send")->required();
    AddNoVerifyFlag(*write, args->noVerify, "the sector");
    SetExamples(*write, {"zvtool --port 3 calib write cal.bin",
                         "zvtool --json --port 3-6 calib write cal.bin"});
}

void PrintVersion(const OutputMode& output) {
    uint32_t version = 0;
    ZAVURUDIV_GetVersion(&version);
    char text[32];
    // The version holds one byte for each part, the highest first: 0x01020304 gives 1.2.3.4. The
    // longest text, with 255 in all four places, has 15 characters and fits.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    Report report(output, Json{{"result", 0}, {"version", text}});
    report["value"] = version;
    report.Print("library version %s (%s)\n", text, Hex32(version).c_str());
    report.Emit();
}

void PrintPorts(const GlobalOptions& global) {
    const std::vector<PortEntry> ports = ListPorts(global.ports);
    std::FILE* out = ToolOutput();
    // In JSON mode an empty list prints nothing, so a reader of the lines meets only port objects.
    if (ports.empty() && !global.output.json) {
        std::fprintf(out, "no COM ports found\n");
    }
    for (const PortEntry& port : ports) {
        if (global.output.json) {
            std::fprintf(out, "%s\n", PortEntryJson(port).c_str());
        } else {
            std::fprintf(out, "%s\n", PortEntryLine(port).c_str());
        }
    }
    std::fflush(out);
}

// In JSON mode the report carries the failure.
void PrintFailure(const Report& report, const Failure& failure) {
    if (!report.json()) {
        // Flushing the normal output first keeps the order right when both streams go to the same
        // terminal: the lines printed so far come before the message.
        std::fflush(ToolOutput());
        std::fprintf(stderr, "zvtool: %s\n", failure.what());
        std::fflush(stderr);
    }
}

constexpr const char* kUpgradeHelp =
    "Each device gets a progress bar (redrawn in place on a terminal that moves the cursor, "
    "fitted to its width; one line per change elsewhere). A failure is told at once; "
    "afterwards the tool asks each device that did not end in its application for its mode "
    "and says what to do. Ctrl-C once warns and lets the upgrade go on; twice stops the tool "
    "(status 130) after reporting every port.\n"
    "With --json each port is one object on stdout: port, path (the device file, where one "
    "names the port), result (the library's code: 0 when the upgrade succeeded; null when "
    "interrupted), name and text (on failure), message (the library's), seconds (of the last "
    "attempt), mode (application, bootloader or unknown), advice (for every port not in its "
    "application), warning (a 0 that left the device in its bootloader), attempts, "
    "attempt_results (the result of each attempt, in order), image, image_sha256, "
    "image_version, device_info (the device's information text, read before the upgrade; "
    "null where it did not answer), and after a second Ctrl-C interrupted (true), step and "
    "phase. An image refused before any port is opened (unreadable, another SHA-256, "
    "rejected) is one object instead: file, result (the library's code for a rejected image, "
    "else null), name, text, sha256, version and ports. --log FILE appends the same objects "
    "with the time (UTC) and the command.";

void AddUpgradeCommand(CLI::App& app, const GlobalOptions& global, Action& action,
                       const std::shared_ptr<DeviceArguments>& args) {
    // This action does not use RunOnEachPort, because that opens one port after the other while an
    // upgrade works on all of them at once. RunUpgrade gets the global options and sees to ports
    // and reports itself.
    CLI::App* upgrade = AddCommand(
        app, "upgrade", "Reprogram the devices' application firmware from a DWX image, all at once",
        action, [&global, args] { RunUpgrade(global, args->upgrade); });
    upgrade->add_option("IMAGE", args->upgrade.image, "DWX image file")->required();
    upgrade
        ->add_option("--sha256", args->upgrade.sha256,
                     "Refuse the image, before any port is opened, unless its SHA-256 is HEX "
                     "(the image format carries no checksum of its own)")
        ->type_name("HEX");
    upgrade
        ->add_option("--retries", args->upgrade.retries,
                     "Run a failed device's whole upgrade again up to N times (not after Ctrl-C)")
        ->type_name("N")
        ->capture_default_str();
    SetExamples(*upgrade,
                {"zvtool --port 3 upgrade app.dwx",
                 "zvtool --port 3-10 upgrade --retries 1 --sha256 \"$RELEASE_SHA256\" app.dwx",
                 "zvtool --json --log station.log --port 3-10 upgrade app.dwx"},
                kUpgradeHelp);
}

} // namespace

std::vector<int32_t> RequirePorts(const GlobalOptions& global) {
    // Turns the text of --port into port numbers in the order SplitPortList gives them. It opens
    // nothing, so an error in any item is found before a device is reached.
    if (global.port.empty()) {
        throw UsageError("this command talks to a device: give its COM port with --port N");
    }
    std::vector<int32_t> ports;
    std::optional<std::vector<PortEntry>> listing;
    for (const std::string& item : SplitPortList(global.port)) {
        int32_t number = 0;
        if (IsAdapterSelector(item)) {
            // The adapters are listed only if an item needs it, and once for all items, so that
            // every selector is matched against the same list.
            if (!listing) {
                listing = ListPorts(global.ports);
            }
            const PortEntry& entry = SelectAdapter(item, *listing);
            // An adapter without a COM number is named by its device path. Both forms go through
            // ResolvePortArgument, so a selector ends as the same kind of number as an item typed
            // by hand.
            number =
                ResolvePortArgument(entry.number > 0 ? std::to_string(entry.number) : entry.path);
        } else {
            number = ResolvePortArgument(item);
        }
        // Compared after resolving, so a port given once by number and once by its serial is found
        // as well. Without this, a command would run twice on the same device.
        if (std::find(ports.begin(), ports.end(), number) != ports.end()) {
            throw UsageError("--port names " + DescribePort(number) + " twice");
        }
        ports.push_back(number);
    }
    return ports;
}

void RunOnEachPort(const GlobalOptions& global, const PortCommand& command) {
    // The whole list is resolved before the first port is opened, so a bad item late in the list
    // leaves the earlier devices alone.
    const std::vector<int32_t> ports = RequirePorts(global);
    bool failed = false;
    for (const int32_t port : ports) {
        // One report for each port, emitted below after success and after a handled failure alike,
        // so a script can count on one for each port that was tried.
        Report report(global.output, PortIdentity(port));
        if (ports.size() > 1) {
            report.Print("%s:\n", DescribePort(port).c_str());
        }
        try {
            // Opened inside the try block, so a port that cannot be opened is reported like any
            // other failure and the next port still gets its turn. The object ends with the block,
            // before the report is emitted.
            Device device(port);
            RunAdvised(device, report, command);
        } catch (const DeviceFailure& failure) {
            failed = true;
            report.SetResult(failure.operation(), failure.code(), failure.what());
            PrintFailure(report, failure);
        } catch (const VerifyFailure& failure) {
            // The write's own result stands: the library did report it as done.
            failed = true;
            PrintFailure(report, failure);
        }
        report.Emit();
    }
    // Thrown only after every port has had its turn; one failed port is enough for the failure
    // status.
    if (failed) {
        // Each failure has been reported with its port.
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

const char* const kSharedHelp =
    "--port takes a list and ranges (--port 3,4,7-10): upgrade opens them all and upgrades "
    "the devices at once; the other commands run port after port.\n"
    "Writes (calib write, control set, currlim set) are read back and compared unless "
    "--no-verify is given.\n"
    "Exit status: 0 success; 1 the library or a device reported a failure (on any port), "
    "a write read back different or could not be read back, a device stayed in its "
    "bootloader after an upgrade, an image's SHA-256 differs from --sha256, or image info "
    "found an image the library would not accept; 2 usage error; 3 a file could not be "
    "read or written (the image, a calibration file, the --log file); 4 upgrade rejected "
    "the image with the library's own check and sent nothing; 130 stopped by Ctrl-C.\n"
    "Failures name the result code as the library's header does.";

// The fields that each port's report starts with. The result is 0 from the outset, which stands
// unless SetResult replaces it, so a successful command need not set it.
Json PortIdentity(int32_t port) {
    Json identity{{"port", port}};
    if (const std::optional<std::string> path = NamedPortPath(port)) {
        identity["path"] = *path;
    }
    identity["result"] = 0;
    return identity;
}

// Builds the text below a command's help from its examples, then the command's own notes if there
// are any, and last the help that all commands share. footer() replaces an earlier text, so
// everything has to be joined here before the one call.
void SetExamples(CLI::App& command, const std::vector<std::string>& examples,
                 const std::string& more) {
    std::string footer = examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const std::string& example : examples) {
        footer += "  " + example + "\n";
    }
    if (!more.empty()) {
        footer += "\n" + more + "\n";
    }
    command.footer(footer + "\n" + kSharedHelp);
}

CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     Action& action, Action run) {
    CLI::App* command = parent.add_subcommand(name, description);
    // CLI11 runs this callback as part of parsing, so it only stores the action. The command
    // itself starts later, when all options have their values and its exceptions no longer pass
    // through the parser. action is held by reference and must outlive the parse.
    command->callback([&action, run = std::move(run)] { action = run; });
    return command;
}

// Neither command here opens a device, so both work without --port. global is captured by
// reference and read when the action runs, so --json counts although it is parsed after this
// set-up.
void AddSystemCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    CLI::App* version = AddCommand(app, "version", "Print the library version", action,
                                   [&global] { PrintVersion(global.output); });
    SetExamples(*version, {"zvtool version", "zvtool --json version"});
    CLI::App* ports =
        AddCommand(app, "ports",
                   "List the COM ports present, with the stable name, USB ids and serial number of "
                   "each adapter where the system tells them",
                   action, [&global] { PrintPorts(global); });
    SetExamples(
        *ports,
        {"zvtool ports", "zvtool --json ports",
         "zvtool --port serial:A50285BI status    # the adapter ports lists with that serial",
         "zvtool --port usb:0403:6001:2 status    # the second adapter with these USB ids"});
}

void AddDeviceCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    // Filled while parsing, read by the chosen command's action afterwards.
    auto args = std::make_shared<DeviceArguments>();

    CLI::App* info =
        AddCommand(app, "info", "Read the device information bytes and the device's mode", action,
                   OnEachPort(global, ShowInfo));
    SetExamples(*info, {"zvtool --port 3 info", "zvtool --json --port 3-10 info"});
    CLI::App* mode =
        AddCommand(app, "mode", "Tell whether the device runs its application or its bootloader",
                   action, OnEachPort(global, ShowMode));
    SetExamples(*mode, {"zvtool --port 3 mode", "zvtool --json --port 3,4 mode"});
    // The status words can only be read, so this command uses ReadWords directly and needs no
    // WordKind with a writer.
    CLI::App* status = AddCommand(app, "status", "Read the status words", action,
                                  OnEachPort(global, [](Device& device, Report& report) {
                                      ReadWords(device, report, ZAVURUDIV_GetStatus,
                                                "ZAVURUDIV_GetStatus", "status");
                                  }));
    SetExamples(*status, {"zvtool --port 3 status", "zvtool --json --port 3-10 status"});
    AddWordCommands(app,
                    {"control", "control words", ZAVURUDIV_GetControl, "ZAVURUDIV_GetControl",
                     ZAVURUDIV_SetControl, "ZAVURUDIV_SetControl"},
                    global, action, args);
    AddWordCommands(app,
                    {"currlim", "current-limit configuration words", ZAVURUDIV_GetCurrLimConfig,
                     "ZAVURUDIV_GetCurrLimConfig", ZAVURUDIV_SetCurrLimConfig,
                     "ZAVURUDIV_SetCurrLimConfig"},
                    global, action, args);

    // The value is parsed once, before any port is opened, and the same number goes to each
    // device. The two examples below mean the same value, as 0x1F4 is 500.
    CLI::App* duty = AddCommand(app, "duty", "Set the duty cycle", action, [&global, args] {
        const int32_t value = ParseWord(args->duty, "duty cycle");
        RunOnEachPort(global,
                      [value](Device& device, Report& report) { SetDuty(device, report, value); });
    });
    duty->add_option("value", args->duty, "The value as the device takes it, decimal or 0x hex")
        ->required();
    SetExamples(*duty, {"zvtool --port 3 duty 500", "zvtool --port 3-6 duty 0x1F4"});

    AddCalibCommands(app, global, action, args);

    CLI::App* test = AddCommand(
        app, "test", "Send a command code with no payload and print the answer's value and length",
        action, [&global, args] {
            // Code and timeout may each be at most 0xFFFF, which is the 65535 in the help of
            // --timeout. Both are checked before any port is opened.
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
    SetExamples(*test, {"zvtool --port 3 test 0xBB", "zvtool --port 3 test 0x999 --timeout 500"});

    AddUpgradeCommand(app, global, action, args);
}

} // namespace zvtool
