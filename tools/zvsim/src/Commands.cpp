/*
 * Turns one line of control text into reply lines. The line is split into a name, positional words
 * and key=value pairs; the name is looked up in a static table, the keys are checked against its
 * entry, and the handler runs, with a device looked up first if it needs one. Handlers report
 * failure as an err reply, and standard exceptions that escape them become one at the top. The
 * same table answers IsListing, so a client can tell how a reply ends without asking the
 * simulator.
 */
#include "Commands.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "DwxImage.h"
#include "Settings.h"
#include "Simulator.h"

namespace zvsim {
namespace {

using Reply = std::vector<std::string>;
constexpr size_t kMaxImageFile = 64 << 20;
constexpr uint64_t kMaxCom = 65535;
constexpr uint64_t kMaxMs = 600000;

// `dev` is kept apart because it picks the target of the command; a line without dev= goes to
// device 0.
struct CommandLine {
    std::string name;
    std::vector<std::string> positional;
    std::map<std::string, std::string> named; // without dev=
    int dev = 0;
};

// key=value when the key looks like one, so that a path such as /tmp/a=b stays whole.
bool IsNamed(const std::string& token) {
    // The key must start with a lowercase letter and go on with lowercase letters, digits or
    // dashes: nth=3 is named, while Nth=3, =3 and a bare word are positional.
    const size_t equals = token.find('=');
    if (equals == std::string::npos || equals == 0 || !(token[0] >= 'a' && token[0] <= 'z')) {
        return false;
    }
    for (size_t i = 0; i < equals; ++i) {
        const char c = token[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// Blanks separate words and there is no quoting, so a path with a space in it becomes two words.
// `flood dev=2 rate=50` gives the name flood, dev 2 and named {rate: 50}. Returns nothing only for
// a bad dev=, with the reason in `error`; a blank line gives an empty name, which the caller has
// to check.
std::optional<CommandLine> Tokenize(const std::string& line, std::string& error) {
    std::istringstream words(line);
    CommandLine command;
    words >> command.name;
    for (std::string token; words >> token;) {
        if (!IsNamed(token)) {
            command.positional.push_back(token);
            continue;
        }
        // The first '=' ends the key, so the value may contain more of them. A repeated key keeps
        // its last value.
        const size_t equals = token.find('=');
        command.named[token.substr(0, equals)] = token.substr(equals + 1);
    }
    const auto dev = command.named.find("dev");
    if (dev != command.named.end()) {
        // The INT32_MAX limit keeps the cast to int below from changing the value.
        const auto number = ParseNumber(dev->second, INT32_MAX);
        if (!number) {
            error = "bad dev=" + dev->second;
            return std::nullopt;
        }
        command.dev = static_cast<int>(*number);
        // Erased so that UnknownKey does not refuse it and ParseFault does not receive it as a
        // fault parameter.
        command.named.erase(dev);
    }
    return command;
}

Reply Ok(const std::string& text = "") {
    return {text.empty() ? "ok" : "ok " + text};
}
Reply Err(const std::string& text) {
    return {"err " + text};
}

// The "end" line is what tells the client to stop reading, so an empty listing is still one line.
// The client stops at the first line equal to "end", so an entry must never be just that word.
Reply Listing(std::vector<std::string> lines) {
    lines.push_back("end");
    return lines;
}

std::string Describe(const Device& device) {
    return "dev=" + std::to_string(device.dev()) + " com=" + std::to_string(device.com()) +
           " pty=" + device.ptyPath() + " link=" + device.linkPath();
}

// An absent ms= and a bad one both return nothing; only the bad one fills `error`. Callers must
// therefore pass an empty `error` and test it rather than the result. The limit of 600000 is ten
// minutes.
std::optional<Millis> OptionalMs(const CommandLine& command, std::string& error) {
    const auto text = command.named.find("ms");
    if (text == command.named.end()) {
        return std::nullopt;
    }
    const auto ms = ParseNumber(text->second, kMaxMs);
    if (!ms) {
        error = "bad ms=" + text->second;
    }
    return ms ? std::optional<Millis>(*ms) : std::nullopt;
}

// False both when the file cannot be opened and when it holds more than 64 MiB, so the caller
// reports the two alike. `contents` may be filled even then and must not be used.
bool ReadFile(const std::string& path, Bytes& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return contents.size() <= kMaxImageFile;
}

std::string AddressList(const std::vector<uint32_t>& addresses) {
    std::string text;
    for (uint32_t address : addresses) {
        text += (text.empty() ? "" : ",") + HexNumber(address, 8);
    }
    return text;
}

// ---- commands that do not need a device

Reply Info(Simulator& simulator, const CommandLine&) {
    std::vector<std::string> lines;
    for (Device* device : simulator.Devices()) {
        lines.push_back(Describe(*device) + " mode=" + ModeName(device->model().state().mode) +
                        " connected=" + (device->connected() ? "yes" : "no"));
    }
    return Listing(std::move(lines));
}

Reply Add(Simulator& simulator, const CommandLine& command) {
    // `com` and `link` stay empty when their keys are absent, which lets AddDevice tell "not
    // given" from a value. com=0 is refused here, since ParseNumber has an upper limit but no
    // lower one.
    std::optional<int> com;
    if (const auto text = command.named.find("com"); text != command.named.end()) {
        const auto number = ParseNumber(text->second, kMaxCom);
        if (!number || *number == 0) {
            return Err("bad com=" + text->second);
        }
        com = static_cast<int>(*number);
    }
    std::optional<std::string> link;
    if (const auto text = command.named.find("link"); text != command.named.end()) {
        link = text->second;
    }
    return Ok(Describe(simulator.AddDevice(com, link)));
}

Reply Quit(Simulator& simulator, const CommandLine&) {
    // The reply is returned after Stop(), so whoever runs the server still has to send it before
    // the process exits.
    simulator.Stop();
    return Ok();
}

Reply Help(Simulator&, const CommandLine&) {
    std::vector<std::string> lines;
    std::istringstream text(ControlHelp());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return Listing(std::move(lines));
}

// ---- commands on one device

Reply Remove(Simulator& simulator, Device& device, const CommandLine&) {
    simulator.RemoveDevice(device.dev());
    return Ok();
}

Reply Reset(Simulator&, Device& device, const CommandLine&) {
    device.Reset();
    return Ok();
}

Reply LogClear(Simulator&, Device& device, const CommandLine&) {
    device.log().Clear();
    return Ok();
}

Reply AddFault(Simulator& simulator, Device& device, const CommandLine& command) {
    if (command.positional.size() != 1) {
        return Err("usage: fault KIND [cmd=CODE] [count=N] [nth=K] [PARAM=VALUE...]");
    }
    std::string error;
    auto rule = ParseFault(command.positional[0], command.named, error);
    if (!rule) {
        return Err(error);
    }
    // The id is drawn only once the rule has parsed, so a refused fault uses none up. It comes
    // from the simulator, not from the device that holds the rule.
    const uint64_t id = simulator.NextFaultId();
    device.faults().Add(id, std::move(*rule));
    return Ok("id=" + std::to_string(id));
}

Reply ListFaults(Simulator&, Device& device, const CommandLine&) {
    return Listing(device.faults().Describe());
}

Reply ClearFaults(Simulator&, Device& device, const CommandLine& command) {
    // Without an id all rules of the device go and the reply counts them; with one, a number that
    // does not parse and an id the device does not have give the same error.
    if (command.positional.empty()) {
        return Ok("cleared=" + std::to_string(device.faults().Clear()));
    }
    const auto id = ParseNumber(command.positional[0], UINT64_MAX);
    if (!id || !device.faults().Remove(*id)) {
        return Err("no fault " + command.positional[0]);
    }
    return Ok("cleared=1");
}

Reply Set(Simulator&, Device& device, const CommandLine& command) {
    // The returned string is the whole reply line, without Ok() or Err() around it, so SetSetting
    // itself has to supply the leading "ok" or "err". Get works the same way.
    return {SetSetting(device, command.positional)};
}

Reply Get(Simulator&, Device& device, const CommandLine& command) {
    return {GetSetting(device, command.positional)};
}

Reply Log(Simulator&, Device& device, const CommandLine& command) {
    uint64_t since = 0;
    if (const auto text = command.named.find("since"); text != command.named.end()) {
        const auto number = ParseNumber(text->second, UINT64_MAX);
        if (!number) {
            return Err("bad since=" + text->second);
        }
        since = *number;
    }
    std::vector<std::string> lines;
    for (const auto& entry : device.log().Since(since)) {
        lines.push_back(ToJson(entry));
    }
    return Listing(std::move(lines));
}

Reply Hangup(Simulator& simulator, Device& device, const CommandLine& command) {
    std::string error;
    const auto ms = OptionalMs(command, error);
    if (!error.empty()) {
        return Err(error);
    }
    device.Unplug(ms, simulator.Now());
    simulator.DevicesChanged();
    return Ok();
}

Reply Reconnect(Simulator& simulator, Device& device, const CommandLine&) {
    // A connected device is unplugged first, with no duration, so the command gives a fresh
    // connection in either state. Describe() runs after Plug(), so the reply shows the paths as
    // they are now.
    if (device.connected()) {
        device.Unplug(std::nullopt, simulator.Now());
    }
    device.Plug();
    simulator.DevicesChanged();
    return Ok(Describe(device));
}

Reply HangupAfter(Simulator& simulator, Device& device, const CommandLine& command) {
    const auto requests = command.positional.size() == 1
                              ? ParseNumber(command.positional[0], 1000000000)
                              : std::nullopt;
    if (!requests) {
        return Err("usage: hangup-after N [ms=M]");
    }
    // Works as a shorthand for `fault hangup nth=N+1`: N requests pass and the next one meets the
    // fault. `hangup-after 3 ms=500` becomes nth=4 ms=500, and N=0 gives nth=1. The copy is needed
    // because the command line is const.
    std::map<std::string, std::string> named = command.named;
    named["nth"] = std::to_string(*requests + 1);
    std::string error;
    auto rule = ParseFault("hangup", named, error);
    if (!rule) {
        return Err(error);
    }
    const uint64_t id = simulator.NextFaultId();
    device.faults().Add(id, std::move(*rule));
    return Ok("id=" + std::to_string(id));
}

// A key=value number from 0 to `max`; `out` keeps its default when the key is absent.
template <typename T>
bool NamedNumber(const CommandLine& command, const std::string& key, uint64_t max, T& out,
                 std::string& error) {
    const auto text = command.named.find(key);
    if (text == command.named.end()) {
        return true;
    }
    const auto value = ParseNumber(text->second, max);
    if (!value) {
        error = key + " must be a number from 0 to " + std::to_string(max);
        return false;
    }
    // The cast can narrow, so `max` must fit in T.
    out = static_cast<T>(*value);
    return true;
}

Reply Flood(Simulator& simulator, Device& device, const CommandLine& command) {
    if (!command.positional.empty() || command.named.count("rate") == 0) {
        return Err("usage: flood rate=HZ [code=C] [len=L]");
    }
    // Starts from the defaults of FloodSettings, so code= and len= may be left out, while rate=
    // was required above. The checks stop at the first bad value, and `error` names that key.
    FloodSettings settings;
    std::string error;
    if (!NamedNumber(command, "rate", kMaxFloodRate, settings.rate, error) ||
        !NamedNumber(command, "code", 0xFFFF, settings.code, error) ||
        !NamedNumber(command, "len", kMaxFloodData, settings.dataLength, error)) {
        return Err(error);
    }
    if (!device.SetFlood(settings, simulator.Now())) {
        return Err("device " + std::to_string(device.dev()) + " is unplugged");
    }
    return Ok();
}

Reply FlashList(Simulator&, Device& device, const CommandLine&) {
    std::vector<std::string> lines;
    for (const auto& [address, data] : device.model().state().flash.sectors()) {
        lines.push_back("addr=" + HexNumber(address, 8) + " crc32=" + HexNumber(Crc32(data), 8));
    }
    return Listing(std::move(lines));
}

Reply Dump(Simulator&, Device& device, const CommandLine& command) {
    if (command.positional.size() != 1) {
        return Err("usage: dump PATH");
    }
    const auto& sectors = device.model().state().flash.sectors();
    const Bytes image = WriteDwx(sectors);
    std::ofstream out(command.positional[0], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // One check covers opening, writing and flushing, because a failed stream stays failed.
    // Without the flush, an error on data still in the buffer would show up only in the
    // destructor, after "ok" had been returned.
    if (!out.flush()) {
        return Err("cannot write " + command.positional[0]);
    }
    return Ok("sectors=" + std::to_string(sectors.size()));
}

Reply VerifyImage(Simulator&, Device& device, const CommandLine& command) {
    if (command.positional.size() != 1) {
        return Err("usage: verify IMAGE_PATH");
    }
    Bytes file;
    if (!ReadFile(command.positional[0], file)) {
        return Err("cannot read " + command.positional[0]);
    }
    std::string error;
    const auto image = ParseDwx(file, error);
    if (!image) {
        return Err("image: " + error);
    }
    // The summary goes into both outcomes. Only a missing or differing record makes the reply an
    // err; sectors the image does not have are merely listed, so a device with one extra sector
    // and matching records still gets "ok records=3 extra=1 extra-addrs=...".
    const VerifyResult result = Verify(*image, device.model().state().flash.sectors());
    std::string summary = "records=" + std::to_string(result.records) +
                          " extra=" + std::to_string(result.extra.size());
    if (!result.extra.empty()) {
        summary += " extra-addrs=" + AddressList(result.extra);
    }
    if (!result.firstDifference) {
        return Ok(summary);
    }
    const auto& difference = *result.firstDifference;
    return Err(std::string(difference.missing ? "missing" : "mismatch") +
               " addr=" + HexNumber(difference.address, 8) + " " + summary);
}

using GlobalHandler = std::function<Reply(Simulator&, const CommandLine&)>;
using DeviceHandler = std::function<Reply(Simulator&, Device&, const CommandLine&)>;

// Exactly one of `global` and `onDevice` must be set: Dispatch tests `global` and otherwise calls
// `onDevice` without a check.
struct CommandInfo {
    std::optional<std::set<std::string>> keys; // accepted key=value arguments; none given: any
    GlobalHandler global;
    DeviceHandler onDevice;
    bool listing = false; // replies with lines and "end" (or one err line)
};

// Built on first use and then shared. A new command needs its row here, with `listing` true
// exactly when its handler ends in Listing(): a wrong true leaves the client waiting for an "end"
// that never comes, a wrong false makes it stop after one line. Keys{} refuses every key but dev=,
// while nullopt, used for `fault`, leaves the judging to the handler.
const std::map<std::string, CommandInfo>& Table() {
    using Keys = std::set<std::string>;
    static const std::map<std::string, CommandInfo> table = {
        {"help", {Keys{}, Help, nullptr, true}},
        {"info", {Keys{}, Info, nullptr, true}},
        {"add", {Keys{"com", "link"}, Add, nullptr}},
        {"quit", {Keys{}, Quit, nullptr}},
        {"remove", {Keys{}, nullptr, Remove}},
        {"reset", {Keys{}, nullptr, Reset}},
        {"log-clear", {Keys{}, nullptr, LogClear}},
        {"fault", {std::nullopt, nullptr, AddFault}},
        {"faults", {Keys{}, nullptr, ListFaults, true}},
        {"clear", {Keys{}, nullptr, ClearFaults}},
        {"set", {Keys{}, nullptr, Set}},
        {"get", {Keys{}, nullptr, Get}},
        {"log", {Keys{"since"}, nullptr, Log, true}},
        {"hangup", {Keys{"ms"}, nullptr, Hangup}},
        {"reconnect", {Keys{}, nullptr, Reconnect}},
        {"hangup-after", {Keys{"ms"}, nullptr, HangupAfter}},
        {"flood", {Keys{"rate", "code", "len"}, nullptr, Flood}},
        {"flash-list", {Keys{}, nullptr, FlashList, true}},
        {"dump", {Keys{}, nullptr, Dump}},
        {"verify", {Keys{}, nullptr, VerifyImage}},
    };
    return table;
}

// Returns the first refused key in map order, not in the order typed: `hangup foo=1 bar=2`
// complains about bar.
std::optional<std::string> UnknownKey(const CommandInfo& info, const CommandLine& command) {
    if (!info.keys) {
        return std::nullopt;
    }
    for (const auto& [key, value] : command.named) {
        if (info.keys->count(key) == 0) {
            return key;
        }
    }
    return std::nullopt;
}

// Keys are checked before the device is looked up, so a misspelt key is reported even if the
// device does not exist. Global commands never look at dev, so `info dev=5` passes and lists all
// devices.
Reply Dispatch(Simulator& simulator, const CommandLine& command) {
    const auto entry = Table().find(command.name);
    if (entry == Table().end()) {
        return Err("unknown command " + command.name + " (try help)");
    }
    const CommandInfo& info = entry->second;
    if (const auto key = UnknownKey(info, command)) {
        return Err(command.name + " takes no " + *key + "=");
    }
    if (info.global) {
        return info.global(simulator, command);
    }
    Device* device = simulator.FindDevice(command.dev);
    if (!device) {
        return Err("no device " + std::to_string(command.dev));
    }
    return info.onDevice(simulator, *device, command);
}

} // namespace

// Looks at the first word only and needs no simulator, so the client can call it on a line it is
// about to send. An unknown name gives false, which fits the single err line it gets back.
bool IsListing(const std::string& line) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    const auto entry = Table().find(name);
    return entry != Table().end() && entry->second.listing;
}

std::vector<std::string> ExecuteCommand(Simulator& simulator, const std::string& line) {
    std::string error;
    const auto command = Tokenize(line, error);
    if (!command) {
        return Err(error);
    }
    if (command->name.empty()) {
        return Err("empty line");
    }
    // Keeps a failing command, such as an `add` whose device cannot be created, from ending the
    // whole simulator: the client gets the message as an err line and the next command can run.
    try {
        return Dispatch(simulator, *command);
    } catch (const std::exception& failure) {
        return Err(failure.what());
    }
}

} // namespace zvsim
