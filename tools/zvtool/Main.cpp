// zvtool: drives devices through the zavurudiv library from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <sstream>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "Help.h"
#include "Interrupt.h"
#include "Sniff.h"
#include "StationLog.h"
#include "Terminal.h"
#include "Trace.h"
#include "zavurudiv.h"

namespace {

// The deepest subcommand the command line chose.
const CLI::App* ChosenCommand(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands()) {
        return ChosenCommand(*sub);
    }
    return &app;
}

// "calib write": the chosen subcommands below the tool, for the station log.
std::string CommandName(const CLI::App& app) {
    std::string name;
    for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
        sub = sub->get_subcommands().front();
        name += (name.empty() ? "" : " ") + sub->get_name();
    }
    return name;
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
    // The help belongs on the tool's standard output, which descriptor 1 no longer is.
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    std::fputs(out.str().c_str(), zvtool::ToolOutput());
    std::fflush(zvtool::ToolOutput());
    std::fputs(err.str().c_str(), stderr);
    return status == 0 ? zvtool::ExitCode::Ok : zvtool::ExitCode::Usage;
}

void AddGlobalOptions(CLI::App& app, zvtool::GlobalOptions& global) {
    app.add_option("--port", global.port, zvtool::kPortOptionHelp)->type_name("N[,N|N-M...]");
    app.add_flag("--json", global.output.json, zvtool::help::kJson);
    app.add_flag("-q,--quiet", global.output.quiet, zvtool::help::kQuiet);
    app.add_option("--log", global.output.logPath, zvtool::help::kLog)
        ->type_name("FILE");
    zvtool::AddPortOptions(app, global.ports);
}

void TellAsJson(const zvtool::OutputMode& output, zvtool::ExitCode status, const std::string& text) {
    if (!output.json) {
        return;
    }
    const zvtool::Json failure{{"result", nullptr},
                               {"exit_status", zvtool::ExitStatus(status)},
                               {"text", text}};
    std::fprintf(zvtool::ToolOutput(), "%s\n", failure.dump().c_str());
    std::fflush(zvtool::ToolOutput());
}

// The chosen command's failures, apart from the usage errors of the command line.
zvtool::ExitCode Run(const zvtool::Action& action, const zvtool::GlobalOptions& global) {
    using namespace zvtool;
    bool started = false; // past the checks that come before any command's report
    try {
        if (!global.output.logPath.empty()) {
            CheckLogWritable(global.output.logPath);
        }
        started = true;
        action();
        std::fflush(ToolOutput());
        return LogFailed() ? ExitCode::File : ExitCode::Ok;
    } catch (const Failure& failure) {
        std::fflush(ToolOutput());
        if (failure.what()[0] != '\0') {
            std::fprintf(stderr, "zvtool: %s\n", failure.what());
            // A failure that no report tells (a usage error, a log that cannot be opened):
            // in JSON mode it is an object too. A command that failed otherwise has told
            // it in its own objects.
            if (!started || failure.exitCode() == ExitCode::Usage) {
                TellAsJson(global.output, failure.exitCode(), failure.what());
            }
        }
        return failure.exitCode();
    } catch (const std::exception& error) {
        std::fflush(ToolOutput());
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
    app.set_version_flag("--version", "zvtool " + std::to_string(ZAVURUDIV_VERSION_MAJOR) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_MINOR) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_PATCH) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_BUILD));
    app.require_subcommand(1);
    // CLI11 takes /x for an option on Windows, which would make an absolute path under
    // Wine (/home/line/app.dwx) a wrong option; zvtool's options are all --x.
    app.allow_windows_style_options(false);
    // The global options may also follow the subcommand.
    app.fallthrough();
    app.footer(kSharedHelp);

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
        const ExitCode status = ReportParseError(app, error);
        if (status != ExitCode::Ok) {
            TellAsJson(global.output, status, error.what());
        }
        return ExitStatus(status);
    }
    global.output.command = CommandName(app);
    global.output.runId = NewRunId();
    global.output.arguments.assign(argv, argv + argc);
    return ExitStatus(Run(action, global));
} catch (const std::exception& error) {
    std::fprintf(stderr, "zvtool: %s\n", error.what());
    return zvtool::ExitStatus(zvtool::ExitCode::LibraryFailure);
}
