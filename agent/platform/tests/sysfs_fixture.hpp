#pragma once

#include <filesystem>
#include <string>

#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::platform::testing {

// A /sys/class/block tree as the kernel lays it out: each entry a symbolic link to its device
// directory, a partition's directory inside its disk's.
class BlockTree {
public:
    explicit BlockTree(const TempDir& root) : root_(root) {}

    // A whole disk of `sectors` 512-octet sectors.
    void disk(const std::string& name, std::uint64_t sectors, std::string state = "running",
              bool removable = false, bool read_only = false) const {
        const auto dir = "sys/devices/pci0/block/" + name;
        root_.write(dir + "/size", std::to_string(sectors) + "\n");
        root_.write(dir + "/removable", removable ? "1\n" : "0\n");
        root_.write(dir + "/ro", read_only ? "1\n" : "0\n");
        if (!state.empty()) {
            root_.write(dir + "/device/state", state + "\n");
        }
        link(name, "../../devices/pci0/block/" + name);
    }

    // A partition of `disk` with the kernel's partition number text `number`.
    void partition(const std::string& disk, const std::string& name, std::uint64_t sectors,
                   const std::string& number) const {
        const auto dir = "sys/devices/pci0/block/" + disk + "/" + name;
        root_.write(dir + "/size", std::to_string(sectors) + "\n");
        root_.write(dir + "/partition", number + "\n");
        link(name, "../../devices/pci0/block/" + disk + "/" + name);
    }

private:
    void link(const std::string& name, const std::string& target) const {
        const auto entry = root_.path() / "sys/class/block" / name;
        std::filesystem::create_directories(entry.parent_path());
        std::filesystem::create_directory_symlink(target, entry);
    }

    const TempDir& root_;
};

} // namespace quarvel::agent::platform::testing
