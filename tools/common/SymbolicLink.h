#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zvcommon {

// A symbolic link that names a pseudo-terminal, e.g. a COM port of a Wine prefix or a
// relay's host end. It is removed when this goes, but only if it still points where it
// was left: another process may have taken the name meanwhile.
class SymbolicLink {
public:
    explicit SymbolicLink(std::string path) : path_(std::move(path)) {}
    ~SymbolicLink() { Remove(); }
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;

    // Replaces whatever file is at the path; throws std::system_error. A rename puts the
    // new link in place atomically, so a reader never sees none.
    void PointTo(const std::string& target) {
        const std::string temporary = path_ + ".link-" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(target.c_str(), temporary.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(), "symlink " + temporary);
        }
        if (::rename(temporary.c_str(), path_.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "rename to " + path_);
        }
        target_ = target;
    }

    void Remove() {
        if (!target_.empty() && Target(path_) == target_) {
            ::unlink(path_.c_str());
        }
        target_.clear();
    }

    const std::string& path() const { return path_; }

    // Where the link at `path` points; empty if it is none.
    static std::string Target(const std::string& path) {
        std::vector<char> target(4096);
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        return size < 0 ? std::string() : std::string(target.data(), static_cast<size_t>(size));
    }

private:
    std::string path_;
    std::string target_; // empty while there is no link of ours (no link points nowhere)
};

} // namespace zvcommon
