/*
 * Carries out the text commands that read and change a simulated device's settings and state.
 * SetSetting and GetSetting look up the first argument in a static map of handlers, and the
 * handler parses the rest and replies with a line starting "ok" or "err". Handlers work straight
 * on the device and its model, so a change is in place when the reply comes back. The keys of the
 * two maps differ: flash, counters and flood can only be read here, and answer can only be set.
 */
#include "Settings.h"

#include <functional>
#include <map>

#include "Frame.h"

namespace zvsim {
namespace {

constexpr size_t kAnswerHeader = 3; // echoed code and status
constexpr size_t kMaxAnswerData = kMaxPayload - kAnswerHeader;
// Upper bound for erase-ms and sector-ms: 600000 ms is ten minutes.
constexpr uint32_t kMaxMs = 600000;

using Args = std::vector<std::string>;

// An empty text gives a bare "ok" without a trailing space; SetStatusWords and SetMinVersion
// compare against exactly that.
std::string Ok(const std::string& text = "") {
    return text.empty() ? "ok" : "ok " + text;
}
std::string Err(const std::string& text) {
    return "err " + text;
}

// The values after the key, as one text.
std::string Joined(const Args& args, size_t from = 1) {
    // With args {"control", "1", "2"} the key is skipped and the result is "1 2"; without a value
    // it is empty.
    std::string text;
    for (size_t i = from; i < args.size(); ++i) {
        text += (text.empty() ? "" : " ") + args[i];
    }
    return text;
}

std::optional<Bytes> ParseWords(const std::string& text) {
    Bytes bytes;
    for (const auto& item : SplitList(text)) {
        // A "-" adds no word, so on its own it sets an empty list.
        if (item == "-") {
            continue;
        }
        // The range spans signed and unsigned 32-bit values and the cast wraps negatives, so -1
        // and 4294967295 both store ff ff ff ff.
        const auto value = ParseSigned(item, INT32_MIN, UINT32_MAX);
        if (!value) {
            return std::nullopt;
        }
        PutLe32(bytes, static_cast<uint32_t>(*value));
    }
    if (bytes.size() > kMaxAnswerData) {
        return std::nullopt;
    }
    return bytes;
}

std::string FormatWords(const Bytes& bytes) {
    std::string text;
    // Bytes at the end that don't fill a word are left out.
    for (size_t i = 0; i + kWordSize <= bytes.size(); i += kWordSize) {
        text += (text.empty() ? "" : " ") + HexNumber(GetLe32(bytes.data() + i), 8);
    }
    return text;
}

std::string SetHex(Bytes& target, const std::string& text, size_t maxSize) {
    const auto bytes = FromHex(text);
    // The target is assigned only after both checks, so a refused value leaves the target as it
    // was.
    if (!bytes || bytes->size() > maxSize) {
        return Err("expected hex, at most " + std::to_string(maxSize) + " bytes");
    }
    target = *bytes;
    return Ok();
}

std::string SetWords(Bytes& target, const std::string& text) {
    const auto bytes = ParseWords(text);
    if (!bytes) {
        return Err("expected 32-bit numbers, at most 511");
    }
    target = *bytes;
    return Ok();
}

// The cast doesn't check the range, so max must fit T, as 0xFFFF does for the uint16_t in
// SetMinVersion.
template <typename T> std::string SetNumber(T& target, const std::string& text, uint64_t max) {
    const auto value = ParseNumber(text, max);
    if (!value) {
        return Err("expected a number up to " + std::to_string(max));
    }
    target = static_cast<T>(*value);
    return Ok();
}

std::string SetChoice(const std::string& text,
                      const std::map<std::string, std::function<void()>>& choices) {
    const auto choice = choices.find(text);
    if (choice == choices.end()) {
        std::string names;
        // The map is sorted by name, so a wrong value for mode gives "err expected app|bl"
        // whatever order the setter lists them in.
        for (const auto& [name, apply] : choices) {
            names += (names.empty() ? "" : "|") + name;
        }
        return Err("expected " + names);
    }
    choice->second();
    return Ok();
}

std::string SetStatusWords(DeviceSettings& settings, const std::string& text) {
    Bytes bytes;
    std::string reply = SetWords(bytes, text);
    // The words were parsed into a local, so on an error the current ones stay as they are.
    if (reply != "ok") {
        return reply;
    }
    settings.statusWords.clear();
    // ParseWords adds whole words only, so the last read ends exactly at the end of the bytes.
    for (size_t i = 0; i < bytes.size(); i += kWordSize) {
        settings.statusWords.push_back(GetLe32(bytes.data() + i));
    }
    return reply;
}

std::string SetCodeData(DeviceSettings& settings, const Args& args) {
    // Key, code and hex must be exactly three arguments, so the hex can't be split over several as
    // it can for device-info. A wrong count and a bad code give the same usage reply.
    const auto code = args.size() == 3 ? ParseNumber(args[1], 0xFFFF) : std::nullopt;
    if (!code) {
        return Err("usage: set data CODE HEX");
    }
    return SetHex(settings.codeData[static_cast<uint16_t>(*code)], args[2], kMaxAnswerData);
}

std::string SetForcedAnswer(DeviceSettings& settings, const Args& args) {
    const auto code = args.size() == 3 ? ParseNumber(args[1], 0xFFFF) : std::nullopt;
    if (!code) {
        return Err("usage: set answer CODE HEX|none");
    }
    // Tested before the hex is parsed. For a code that has no forced answer, erase does nothing
    // and the reply is still "ok".
    if (args[2] == "none") {
        settings.forcedAnswers.erase(static_cast<uint16_t>(*code));
        return Ok();
    }
    return SetHex(settings.forcedAnswers[static_cast<uint16_t>(*code)], args[2], kMaxAnswerData);
}

std::string SetMinVersion(DeviceSettings& settings, const std::string& text) {
    if (text == "none") {
        settings.minVersion.reset();
        return Ok();
    }
    // A local takes the number so that a refused one leaves minVersion alone. 0 is a version like
    // any other number here, not the same as none.
    uint16_t version = 0;
    std::string reply = SetNumber(version, text, 0xFFFF);
    if (reply == "ok") {
        settings.minVersion = version;
    }
    return reply;
}

std::string SetDuty(DeviceState& state, const std::string& text) {
    // Signed range only, so 4294967295, which ParseWords takes as a word, is refused here.
    const auto value = ParseSigned(text, INT32_MIN, INT32_MAX);
    if (!value) {
        return Err("expected a signed 32-bit number");
    }
    state.duty = static_cast<int32_t>(*value);
    return Ok();
}

std::string SetCalibration(DeviceState& state, const std::string& text) {
    const auto bytes = FromHex(text);
    // The size must match exactly, so a partial block doesn't replace the stored one.
    if (!bytes || bytes->size() != kCalibrationSize) {
        return Err("expected 1536 bytes of hex");
    }
    state.calibration = *bytes;
    return Ok();
}

const char* AppValidName(AppValid value) {
    switch (value) {
    case AppValid::Yes:
        return "yes";
    case AppValid::No:
        return "no";
    // Auto breaks out to the final return, which gives the function a value on every path.
    case AppValid::Auto:
        break;
    }
    return "auto";
}

// The app-valid figure here is what the model decides at this moment, as 1 or 0, while the
// app-valid key returns the setting, which may be auto.
std::string FlashSummary(DeviceModel& model) {
    const FlashModel& flash = model.state().flash;
    return "sectors=" + std::to_string(flash.sectors().size()) +
           " factory=" + (flash.factoryFirmware() ? "yes" : "no") +
           " app-valid=" + (model.AppValidNow() ? "1" : "0");
}

std::string Counters(const Device& device) {
    // One copy serves the whole line, so the figures come from a single call.
    const DeviceCounters c = device.counters();
    return "frames=" + std::to_string(c.frames.frames) +
           " bad-length=" + std::to_string(c.frames.badLength) +
           " bad-checksum=" + std::to_string(c.frames.badChecksum) +
           " bad-tag=" + std::to_string(c.frames.badTag) +
           " short-requests=" + std::to_string(c.shortRequests) +
           " output-overflow=" + std::to_string(c.outputOverflow) +
           " output-pending=" + std::to_string(c.outputPending) +
           " flood-frames=" + std::to_string(c.floodFrames) +
           " echoed-bytes=" + std::to_string(c.echoedBytes);
}

std::string FloodSummary(const FloodSettings& flood) {
    return "rate=" + std::to_string(flood.rate) + " code=" + HexNumber(flood.code, 4) +
           " len=" + std::to_string(flood.dataLength);
}

std::string GetCodeData(DeviceSettings& settings, const Args& args) {
    const auto code = args.size() == 2 ? ParseNumber(args[1], 0xFFFF) : std::nullopt;
    if (!code) {
        return Err("usage: get data CODE");
    }
    const auto data = settings.codeData.find(static_cast<uint16_t>(*code));
    // A code with no entry and one with empty data both read as "-", so the reply doesn't tell
    // them apart.
    return data == settings.codeData.end() || data->second.empty() ? Ok("-")
                                                                   : Ok(ToHex(data->second));
}

// Goes through bytes so that FormatWords gives the status words the same form as control and
// currlim.
std::string WordsOf(const std::vector<uint32_t>& words) {
    Bytes bytes;
    for (uint32_t word : words) {
        PutLe32(bytes, word);
    }
    return FormatWords(bytes);
}

using Setter = std::function<std::string(Device&, const Args&)>;
using Getter = std::function<std::string(Device&, const Args&)>;

// Built on the first call and shared by later ones, so SetSetting may compare iterators taken from
// separate calls.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"device-info",
         [](Device& d, const Args& a) {
             return SetHex(d.model().settings().deviceInfo, Joined(a), kMaxAnswerData);
         }},
        {"status-words",
         [](Device& d, const Args& a) { return SetStatusWords(d.model().settings(), Joined(a)); }},
        {"data", [](Device& d, const Args& a) { return SetCodeData(d.model().settings(), a); }},
        {"answer",
         [](Device& d, const Args& a) { return SetForcedAnswer(d.model().settings(), a); }},
        {"min-version",
         [](Device& d, const Args& a) { return SetMinVersion(d.model().settings(), Joined(a)); }},
        {"app-valid",
         [](Device& d, const Args& a) {
             AppValid& target = d.model().settings().appValid;
             // The choices hold target by reference, which stays valid because SetChoice runs the
             // chosen one before this handler returns.
             return SetChoice(Joined(a), {{"yes", [&] { target = AppValid::Yes; }},
                                          {"no", [&] { target = AppValid::No; }},
                                          {"auto", [&] { target = AppValid::Auto; }}});
         }},
        {"erase-ms",
         [](Device& d, const Args& a) {
             return SetNumber(d.model().settings().eraseMs, Joined(a), kMaxMs);
         }},
        {"sector-ms",
         [](Device& d, const Args& a) {
             return SetNumber(d.model().settings().sectorMs, Joined(a), kMaxMs);
         }},
        {"mode-byte1",
         [](Device& d, const Args& a) {
             // The limit keeps the value within one byte.
             return SetNumber(d.model().settings().modeFlags, Joined(a), 0xFF);
         }},
        {"mode",
         [](Device& d, const Args& a) {
             // The mode is part of the model's state, not its settings; this assigns that field
             // and nothing else.
             Mode& target = d.model().state().mode;
             return SetChoice(Joined(a), {{"app", [&] { target = Mode::App; }},
                                          {"bl", [&] { target = Mode::Bootloader; }}});
         }},
        {"control",
         [](Device& d, const Args& a) { return SetWords(d.model().state().control, Joined(a)); }},
        {"currlim",
         [](Device& d, const Args& a) { return SetWords(d.model().state().currLim, Joined(a)); }},
        {"duty", [](Device& d, const Args& a) { return SetDuty(d.model().state(), Joined(a)); }},
        {"calibration",
         [](Device& d, const Args& a) { return SetCalibration(d.model().state(), Joined(a)); }},
        {"echo",
         [](Device& d, const Args& a) {
             // Echo belongs to the device, not its model, so the choice goes through SetEcho
             // instead of a reference to a field.
             return SetChoice(Joined(a), {{"off", [&] { d.SetEcho(EchoMode::Off); }},
                                          {"only", [&] { d.SetEcho(EchoMode::Only); }},
                                          {"answer", [&] { d.SetEcho(EchoMode::Answer); }}});
         }},
    };
    return setters;
}

// A getter may be called with the key alone. Only data looks at further arguments; the others
// ignore them.
const std::map<std::string, Getter>& Getters() {
    static const std::map<std::string, Getter> getters = {
        {"device-info",
         [](Device& d, const Args&) { return Ok(ToHex(d.model().settings().deviceInfo)); }},
        {"status-words",
         [](Device& d, const Args&) { return Ok(WordsOf(d.model().settings().statusWords)); }},
        {"data", [](Device& d, const Args& a) { return GetCodeData(d.model().settings(), a); }},
        {"min-version",
         [](Device& d, const Args&) {
             const auto& version = d.model().settings().minVersion;
             return Ok(version ? std::to_string(*version) : "none");
         }},
        {"app-valid",
         [](Device& d, const Args&) { return Ok(AppValidName(d.model().settings().appValid)); }},
        {"erase-ms",
         [](Device& d, const Args&) { return Ok(std::to_string(d.model().settings().eraseMs)); }},
        {"sector-ms",
         [](Device& d, const Args&) { return Ok(std::to_string(d.model().settings().sectorMs)); }},
        {"mode-byte1",
         [](Device& d, const Args&) { return Ok(std::to_string(d.model().settings().modeFlags)); }},
        {"mode", [](Device& d, const Args&) { return Ok(ModeName(d.model().state().mode)); }},
        {"control",
         [](Device& d, const Args&) { return Ok(FormatWords(d.model().state().control)); }},
        {"currlim",
         [](Device& d, const Args&) { return Ok(FormatWords(d.model().state().currLim)); }},
        {"duty", [](Device& d, const Args&) { return Ok(std::to_string(d.model().state().duty)); }},
        {"calibration",
         [](Device& d, const Args&) { return Ok(ToHex(d.model().state().calibration)); }},
        {"flash", [](Device& d, const Args&) { return Ok(FlashSummary(d.model())); }},
        {"counters", [](Device& d, const Args&) { return Ok(Counters(d)); }},
        {"echo", [](Device& d, const Args&) { return Ok(EchoModeName(d.echo())); }},
        {"flood", [](Device& d, const Args&) { return Ok(FloodSummary(d.flood())); }},
    };
    return getters;
}

template <typename Map> std::string KeysOf(const Map& map) {
    std::string keys;
    // The map is ordered, so the keys come out alphabetically, separated by single spaces.
    for (const auto& [key, value] : map) {
        keys += (keys.empty() ? "" : " ") + key;
    }
    return keys;
}

} // namespace

std::string SetSetting(Device& device, const std::vector<std::string>& args) {
    // No arguments and an unknown key both give end(), so both get the list of keys, and args[0]
    // isn't touched when args is empty.
    const auto setter = args.empty() ? Setters().end() : Setters().find(args[0]);
    if (setter == Setters().end()) {
        return Err("set KEY VALUE, KEY one of: " + SettableKeys());
    }
    // Past this check a handler has at least one argument after the key, so it need only test for
    // a larger or exact count, as SetCodeData does.
    if (args.size() < 2) {
        return Err("set " + args[0] + " needs a value");
    }
    return setter->second(device, args);
}

std::string GetSetting(Device& device, const std::vector<std::string>& args) {
    const auto getter = args.empty() ? Getters().end() : Getters().find(args[0]);
    // No check on the count follows, because a key alone is a complete request; data tests for its
    // code itself.
    if (getter == Getters().end()) {
        return Err("get KEY, KEY one of: " + GettableKeys());
    }
    return getter->second(device, args);
}

// Read from the map itself, so a new handler shows up in the error replies without a second list
// to keep.
std::string SettableKeys() {
    return KeysOf(Setters());
}
std::string GettableKeys() {
    return KeysOf(Getters());
}

} // namespace zvsim
