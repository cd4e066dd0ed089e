// zvtool: drives a device through the zavurudiv library from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "Failure.h"
#include "Terminal.h"

int main(int argc, char** argv) {
    using namespace zvtool;
    PrepareStandardStreams();

    CLI::App app("Drives a device on a COM port through the zavurudiv library.", "zvtool");
    app.require_subcommand(1);
    // --port may also follow the subcommand.
    app.fallthrough();
    app.footer("Exit status: 0 success; 1 the library or the device reported a failure, or "
               "an image would not be accepted; 2 usage error; 3 a file could not be read or "
               "written.\nFailures name the result code as the library's header does.");

    GlobalOptions global;
    app.add_option("--port", global.port, PORT_OPTION_HELP)->type_name("N");
    AddPortOptions(app, global.ports);

    Action action;
    AddSystemCommands(app, global, action);
    AddDeviceCommands(app, global, action);
    AddImageCommands(app, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        ApplyPortSettings(global.ports);
        action();
        std::fflush(stdout);
        return EXIT_OK;
    } catch (const Failure& failure) {
        std::fflush(stdout);
        if (failure.what()[0] != '\0') {
            std::fprintf(stderr, "zvtool: %s\n", failure.what());
        }
        return failure.exitCode();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "zvtool: %s\n", error.what());
        return EXIT_LIBRARY_FAILURE;
    }
}
