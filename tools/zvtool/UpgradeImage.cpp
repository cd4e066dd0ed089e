/*
 * Loads the image for an upgrade and decides, before any port is opened, whether it may be used.
 * LoadStationImage reads the file, hashes it, inspects it and compares the hash with the expected
 * one; each check that fails goes through RefuseImage, which emits one report and throws. An image
 * that is returned has therefore passed every check, and DescribeImage can print its size, version
 * and hash.
 */
#include "UpgradeImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Failure.h"
#include "Files.h"
#include "Numbers.h"
#include "Sha256.h"
#include "Terminal.h"
#include "Text.h"

namespace zvtool {
namespace {

constexpr size_t kSha256Digits = 64;

// Lower case, because LoadStationImage compares the hashes as plain strings. Nothing is trimmed:
// 64 digits and a trailing blank make 65 characters and are refused.
std::string ExpectedSha256(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        // The cast matters: std::tolower is undefined for a negative char, which a byte above 127
        // can be.
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (hex.size() != kSha256Digits || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        throw UsageError("--sha256 '" + text + "' is not a SHA-256 (64 hex digits)");
    }
    return hex;
}

// A refusal before any port is opened: one object, the file's, in JSON mode and in the
// log, naming the ports that were not upgraded.
[[noreturn]] void RefuseImage(const GlobalOptions& global, const StationImage& image,
                              const std::vector<int32_t>& ports, ExitCode exitCode,
                              const std::string& text, int32_t code = 0) {
    // A code of 0 means that the refusal has no library result: "result" stays null and only the
    // text is added.
    Report report(global.output, Json{{"file", image.path}, {"result", nullptr}});
    if (code != 0) {
        report.SetResult(Operation::Upgrade, code, text);
    } else {
        report["text"] = text;
    }
    // The hash doubles as the sign that the file was read and inspected; before that, the version
    // would be a mere default.
    if (!image.sha256.empty()) {
        report["sha256"] = image.sha256;
        report["version"] = image.inspection.version;
    }
    report["ports"] = ports;
    report.Emit();
    // In JSON mode the report already carries the text, so the exception goes without it and only
    // brings the exit code.
    throw Failure(exitCode, global.output.json ? "" : text);
}

} // namespace

StationImage LoadStationImage(const GlobalOptions& global, const std::string& path,
                              const std::string& expectedSha256,
                              const std::vector<int32_t>& ports) {
    StationImage image;
    // Set first, since every refusal below names the file by it.
    image.path = path;
    std::string expected;
    try {
        // Checked before the file is read, so a malformed hash is refused even when the file does
        // not exist.
        expected = expectedSha256.empty() ? "" : ExpectedSha256(expectedSha256);
    } catch (const Failure& failure) {
        // Told as any refusal of the image is, so that the log keeps it too.
        RefuseImage(global, image, ports, failure.exitCode(), failure.what());
    }
    try {
        image.bytes = ReadBinaryFile(image.path);
    } catch (const Failure& failure) {
        RefuseImage(global, image, ports, failure.exitCode(), failure.what());
    }
    // A size of 4294967295 bytes still passes, one more is refused, before any time goes into
    // hashing.
    if (image.bytes.size() > UINT32_MAX) {
        RefuseImage(global, image, ports, ExitCode::Usage,
                    image.path + " is too large for an image");
    }
    image.sha256 = Sha256Hex(image.bytes);
    image.inspection = InspectImage(image.bytes);
    // Comes before the verdict on the content: a file that fails both is reported as the wrong
    // file. The report carries the actual hash and version, both being set by now.
    if (!expected.empty() && image.sha256 != expected) {
        RefuseImage(global, image, ports, ExitCode::LibraryFailure,
                    "image " + image.path + " has the SHA-256 " + image.sha256 + ", not " +
                        expected + ": nothing sent");
    }
    // The library would refuse it too, but as a device's failure, port by port.
    if (!image.inspection.accepted()) {
        RefuseImage(global, image, ports, ExitCode::ImageRejected,
                    "image rejected, nothing sent: " + image.path + ": " + image.inspection.reason,
                    image.inspection.rejectCode);
    }
    return image;
}

void DescribeImage(const StationImage& image, const OutputMode& output) {
    // Quiet alone does not silence the description; it takes JSON mode as well.
    if (output.quiet && output.json) {
        return;
    }
    // In JSON mode the tool's output carries the reports only.
    std::FILE* notes = output.json ? stderr : ToolOutput();
    const std::string version = Hex16(static_cast<uint16_t>(image.inspection.version));
    const std::string line = "image " + image.path + ": " + std::to_string(image.bytes.size()) +
                             " bytes, version " + version + ", " +
                             std::to_string(image.inspection.recordCount) + " records";
    // Wrapped separately so that the hash starts its own line, with a deeper indent where it has
    // to continue.
    std::fprintf(notes, "%s\n%s\n", FitTo(notes, line).c_str(),
                 FitTo(notes, "  sha256 " + image.sha256, 4).c_str());
    std::fflush(notes);
}

} // namespace zvtool
