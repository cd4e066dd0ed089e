/*
 * Runs the current executable again as a child by fork and execv, and turns the way it ended into
 * one int.
 */
#include "unload/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

namespace zvtest {

int RunSelf(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(&self[0]);
    // execv takes pointers to non-const char, so argv points into these copies.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A child ended by a signal has no exit code and gives -1 too.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace zvtest
