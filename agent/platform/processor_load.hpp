#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quarvel::agent::platform {

// The busy share of each logical processor between two readings of /proc/stat under `root`.
class ProcessorLoad {
public:
    explicit ProcessorLoad(std::filesystem::path root = "/") : root_(std::move(root)) {}

    // The busy percentage of every "cpuN" line since the previous refresh (since boot the first
    // time), in the kernel's order; NaN for a processor whose clock did not move. Empty when
    // /proc/stat cannot be read.
    std::vector<double> refresh();

private:
    struct Times {
        std::uint64_t busy = 0;
        std::uint64_t total = 0;
    };

    std::filesystem::path root_;
    std::map<std::string, Times> previous_;
};

} // namespace quarvel::agent::platform
