#include <CLI/CLI.hpp>
#include <cstdio>
#include <limits>
#include <memory>

#include "Commands.h"
#include "Failure.h"
#include "Files.h"
#include "Image.h"
#include "Numbers.h"
#include "Output.h"
#include "ResultNames.h"
#include "Sha256.h"

namespace zvtool {
namespace {

// Takes an end one past the last byte and prints the last byte itself: 0x08000000 and 0x08000400
// give "0x08000000-0x080003FF". The range must hold at least one byte.
std::string AddressRange(int64_t first, int64_t end) {
    return Hex32(static_cast<uint32_t>(first)) + "-" + Hex32(static_cast<uint32_t>(end - 1));
}

void ShowImageInfo(const GlobalOptions& global, const std::string& path) {
    const std::vector<uint8_t> image = ReadBinaryFile(path);
    const ImageReport report = InspectImage(image);
    Report out(global.output, Json{{"file", path}, {"result", 0}});
    const std::string sha256 = Sha256Hex(image);
    out["size"] = image.size();
    out["sha256"] = sha256;
    out["version"] = report.version;
    out["product"] = report.product;
    out["extension_length"] = report.extensionLength;
    out["extension_skipped"] = report.extensionSkipped;
    out["records"] = report.recordCount;
    out.Print("file:          %s (%zu bytes)\n", path.c_str(), image.size());
    out.Print("sha256:        %s\n", sha256.c_str());
    out.Print("version:       %s (%u)\n", Hex16(report.version).c_str(), report.version);
    out.Print("product code:  %u\n", report.product);
    out.Print("extension:     %u bytes (%u skipped)\n", report.extensionLength,
              report.extensionSkipped);
    out.Print("records:       %u\n", report.recordCount);
    if (report.writableRecords > 0) {
        out["writable_records"] = report.writableRecords;
        out["first_address"] = report.firstAddress;
        out["last_address"] = report.endAddress - 1;
        out.Print("address range: %s\n",
                  AddressRange(report.firstAddress, report.endAddress).c_str());
    }
    if (report.rejectCode != 0) {
        out.SetResult(Operation::Upgrade, report.rejectCode, report.reason);
        out.Print("verdict:       rejected with %s: %s\n",
                  DescribeResult(Operation::Upgrade, report.rejectCode).c_str(),
                  report.reason.c_str());
    } else {
        out.Print("verdict:       accepted: the upgrade would write all %u records\n",
                  report.recordCount);
    }
    out.Emit();
    if (!report.accepted()) {
        // The verdict above is the report; only the exit code is left to give.
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

// The numbers stay text until the command runs, so that they go through the tool's own parser,
// which takes decimal or 0x hex and names the option in its error. The defaults are text for the
// same reason and appear in the help as written here.
struct PackArguments {
    std::string base;
    std::string version;
    std::string product = std::to_string(IMAGE_PRODUCT_CODE);
    std::string fill = "0xFF";
    std::string input;
    std::string output;
};

// A number that fits the field it goes to.
template <typename Field> Field ParseField(const std::string& text, const char* what) {
    // The field's own maximum is the limit, so the cast can't drop bits: for a uint8_t, "256" is
    // refused instead of becoming 0.
    return static_cast<Field>(ParseUnsigned(text, std::numeric_limits<Field>::max(), what));
}

void PackFile(const GlobalOptions& global, const PackArguments& args) {
    PackSettings settings;
    settings.baseAddress =
        ParseUnsigned(args.base, static_cast<uint32_t>(kMaxRecordAddress), "--base");
    settings.version = ParseField<uint16_t>(args.version, "--version");
    settings.product = ParseField<uint8_t>(args.product, "--product");
    settings.fill = ParseField<uint8_t>(args.fill, "--fill");
    const std::vector<uint8_t> binary = ReadBinaryFile(args.input);
    const std::vector<uint8_t> image = PackImage(binary, settings);
    WriteBinaryFile(args.output, image);
    // Told from what was packed, not by reading the image back: an image for another
    // product is refused at its header and shows no records that way.
    const size_t records = (image.size() - IMAGE_HEADER_SIZE) / SECTOR_RECORD_SIZE;
    const int64_t end = int64_t{settings.baseAddress} + int64_t(records) * SECTOR_DATA_SIZE;
    Report out(global.output, Json{{"file", args.output}, {"result", 0}});
    out["size"] = image.size();
    out["version"] = settings.version;
    out["product"] = settings.product;
    out["records"] = records;
    out["first_address"] = settings.baseAddress;
    out["last_address"] = end - 1;
    out.Print("%s: %zu bytes, version %s, product %u, %zu records at %s\n", args.output.c_str(),
              image.size(), Hex16(settings.version).c_str(), settings.product, records,
              AddressRange(settings.baseAddress, end).c_str());
    if (settings.product != IMAGE_PRODUCT_CODE && !global.output.quiet) {
        std::fprintf(stderr, "zvtool: note: the library accepts only product %u\n",
                     IMAGE_PRODUCT_CODE);
    }
    out.Emit();
}

} // namespace

void AddImageCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    CLI::App* group = AddGroup(app, "image");

    auto infoPath = std::make_shared<std::string>();
    CLI::App* info =
        AddCommand(*group, "info", action, [&global, infoPath] { ShowImageInfo(global, *infoPath); });
    info->add_option("FILE", *infoPath, "DWX image file")->required();

    auto args = std::make_shared<PackArguments>();
    CLI::App* pack = AddCommand(*group, "pack", action, [&global, args] { PackFile(global, *args); });
    pack->add_option("--base", args->base, "Address of the first record")
        ->type_name("ADDR")
        ->required();
    pack->add_option("--version", args->version, "Image version, 0 to 0xFFFF")
        ->type_name("V")
        ->required();
    pack->add_option("--product", args->product, "Product code")
        ->type_name("CODE")
        ->capture_default_str();
    pack->add_option("--fill", args->fill, "Byte that pads the last record")
        ->type_name("BYTE")
        ->capture_default_str();
    pack->add_option("INPUT", args->input, "Binary to pack")->required();
    pack->add_option("OUTPUT", args->output, "DWX image to write")->required();
}

} // namespace zvtool
