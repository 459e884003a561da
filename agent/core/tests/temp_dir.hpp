/*
 * Test helpers for file-system tests. TempDir makes a unique directory under the system temp path,
 * writes and reads files relative to it, and can snapshot its tree so a test can check that a step
 * left it unchanged. CurrentDirectory switches the process working directory and switches it back
 * when destroyed. Both are non-copyable because each destructor undoes something that must be
 * undone exactly once.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quarvel::agent {

// A fresh directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a mutable string
        // whose data() is passed.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // Owner permissions are restored first so remove_all can descend into directories a test
        // made unreadable or unwritable. Errors are ignored because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        auto file = path_ / name;
        // Missing parent directories are created, so a name such as "a/b/c.txt" works.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every entry with its content, mode and modification time, to compare before and after.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
            auto name = std::filesystem::relative(entry.path(), path_).string();
            // Keys are paths relative to the root, which is also the form read() expects.
            // Directories get an empty content part, so only their mode and time can differ.
            entries[name] = std::to_string(info.st_mode) + ":" +
                            std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec) + ":" +
                            (entry.is_regular_file() ? read(name) : "");
        }
        return entries;
    }

private:
    std::filesystem::path path_;
};

// Changes the working directory for the life of the object.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        // previous_ is captured in the initializer before the switch, so the destructor returns to
        // the directory that was current at construction.
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace quarvel::agent
