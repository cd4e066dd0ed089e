// zvtool: drives devices through the zavurudiv library from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "Failure.h"
#include "Interrupt.h"
#include "Sniff.h"
#include "Terminal.h"
#include "Trace.h"

namespace {

// The deepest subcommand the command line chose.
const CLI::App* ChosenCommand(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands()) {
        return ChosenCommand(*sub);
    }
    return &app;
}

// CLI11 calls an unknown subcommand a missing subcommand or an unexpected argument; say
// what it is.
zvtool::ExitCode ReportParseError(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<std::string> extras = app.remaining();
    const CLI::App* chosen = ChosenCommand(app);
    if (!extras.empty() && extras.front().rfind('-', 0) != 0 &&
        !chosen->get_subcommands([](const CLI::App*) { return true; }).empty()) {
        const std::string of = chosen == &app ? "" : " of " + chosen->get_name();
        std::fprintf(stderr, "zvtool: unknown subcommand %s%s (zvtool%s%s --help lists them)\n",
                     extras.front().c_str(), of.c_str(), chosen == &app ? "" : " ",
                     chosen == &app ? "" : chosen->get_name().c_str());
        return zvtool::ExitCode::Usage;
    }
    return app.exit(error) == 0 ? zvtool::ExitCode::Ok : zvtool::ExitCode::Usage;
}

constexpr const char* kFooter =
    "--port takes a list and ranges (--port 3,4,7-10): upgrade opens them all and upgrades "
    "the devices at once; the other commands run port after port.\n"
    "Writes (calib write, control set, currlim set) are read back and compared unless "
    "--no-verify is given.\n"
    "Exit status: 0 success; 1 the library or a device reported a failure (on any port), "
    "a write read back different or could not be read back, a device stayed in its "
    "bootloader after an upgrade, or an image would not be accepted; 2 usage error; 3 a "
    "file could not be read or written; 130 stopped by Ctrl-C.\n"
    "Failures name the result code as the library's header does.";

void AddGlobalOptions(CLI::App& app, zvtool::GlobalOptions& global) {
    app.add_option("--port", global.port, zvtool::kPortOptionHelp)->type_name("N[,N|N-M...]");
    app.add_flag("--json", global.output.json,
                 "Print one JSON object per port (or file) per line on stdout, with `port`, "
                 "`result` (the library's code; on failure also `name` and `text`) and the "
                 "command's data (for a write, `verify`: ok, skipped, mismatch or failed); "
                 "progress goes to stderr");
    app.add_flag("-q,--quiet", global.output.quiet, "Print no progress");
    zvtool::AddPortOptions(app, global.ports);
}

// The chosen command's failures, apart from the usage errors of the command line.
zvtool::ExitCode Run(const zvtool::Action& action, const zvtool::GlobalOptions& global) {
    using namespace zvtool;
    try {
        ApplyPortSettings(global.ports);
        action();
        std::fflush(stdout);
        return ExitCode::Ok;
    } catch (const Failure& failure) {
        std::fflush(stdout);
        if (failure.what()[0] != '\0') {
            std::fprintf(stderr, "zvtool: %s\n", failure.what());
        }
        return failure.exitCode();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "zvtool: %s\n", error.what());
        return ExitCode::LibraryFailure;
    }
}

} // namespace

// Nothing leaves main: an exception there would end the tool without a word.
int main(int argc, char** argv) try {
    using namespace zvtool;
    PrepareStandardStreams();
    InstallInterruptHandler();

    CLI::App app("Drives devices on COM ports through the zavurudiv library.", "zvtool");
    app.require_subcommand(1);
    // The global options may also follow the subcommand.
    app.fallthrough();
    app.footer(kFooter);

    GlobalOptions global;
    AddGlobalOptions(app, global);
    Action action;
    AddSystemCommands(app, global, action);
    AddDeviceCommands(app, global, action);
    AddImageCommands(app, global, action);
    AddSniffCommand(app, global, action);
    AddTraceCommand(app, global, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ExitStatus(ReportParseError(app, error));
    }
    return ExitStatus(Run(action, global));
} catch (const std::exception& error) {
    std::fprintf(stderr, "zvtool: %s\n", error.what());
    return zvtool::ExitStatus(zvtool::ExitCode::LibraryFailure);
}
