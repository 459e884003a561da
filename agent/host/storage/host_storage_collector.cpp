/*
 * Builds one host storage sample: memory rows, one storage and file-system row per mounted file
 * system, disks with partitions, and processors. Each collection rereads the mount table but
 * parses it only when its bytes changed. It then sizes the local mounts afresh, places every mount
 * under a stable index, and builds rows from the figures. Disks come from the given block devices,
 * or are derived from mounted sources when none are given. The index allocators and the cached
 * table, placement and processor list persist between calls, so one object keeps its index across
 * collections.
 */
#include "agent/host/storage/host_storage_collector.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "agent/host/storage/storage_rows.hpp"
#include "agent/host/storage/storage_types.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

// Largest value of the 32-bit integers that the table sizes are reported in.
constexpr std::uint64_t integer32_max = std::numeric_limits<std::int32_t>::max();
// 2^12 = 4096 is the largest allocation unit reported.
constexpr int largest_unit_bits = 12;

std::int32_t kibibytes(std::uint64_t octets) {
    // Clamps at the 32-bit maximum: 5,368,709,120 octets give 5,242,880, but 4 TiB would exceed
    // 2,147,483,647 and is clamped to it.
    return static_cast<std::int32_t>(std::min(octets / 1024, integer32_max));
}

// Mounted at "/": separators only, as the path "/" compares equal to "//".
bool is_root(const MountObservation& mount) {
    const auto& point = mount.identity.mount_point;
    // An empty mount point is never root.
    return !point.empty() && point.find_first_not_of('/') == std::string::npos;
}

// A mount of the lower-cased type `type` as the table shows it, its figures not yet read.
MountObservation observe(const platform::MountEntry& mount, std::string_view type, bool read_only,
                         bool removable) {
    return MountObservation{
        .identity = {mount.mount_point, mount.device},
        .mount_point_text = snmp::to_utf8_lossy(mount.mount_point),
        .storage_type = mount_storage_type(type, removable),
        .type = std::string(type),
        .file_system_type = filesystem_type_oid(type),
        .media = mount_media(type),
        .read_only = read_only,
        .removable = removable,
        .network = platform::is_network_file_system(type),
    };
}

// The first allocation unit of a mount: the largest power of two, at most 4096, dividing both
// figures.
std::uint64_t first_unit(const MountObservation& mount) {
    // The lowest set bit of either figure bounds the unit. Total 2^20 with 6144 available gives 11
    // trailing zeros, so the unit is 2048. Two zero figures count 64 zeros and give 4096.
    const auto bits = std::countr_zero(mount.total | mount.available);
    return std::uint64_t{1} << std::min(bits, largest_unit_bits);
}

// Whether the mounted source `source` names the partition `name`: the name itself, or a path
// ending in it ("/dev/sda1" for sda1).
bool names_partition(std::string_view source, std::string_view name) {
    // The byte before the name must be '/', so "/dev/xsda1" does not name sda1.
    return source == name || (source.size() > name.size() && source.ends_with(name) &&
                              source[source.size() - name.size() - 1] == '/');
}

FileSystemSample file_system_record(const MountObservation& mount, std::int32_t index,
                                    bool has_row) {
    // storage_index is 0 for a mount without a storage row, and the remote mount point is filled
    // only for network file systems.
    return FileSystemSample{
        .mount_point = mount.mount_point_text,
        .remote_mount_point =
            mount.network ? snmp::to_utf8_lossy(mount.identity.source) : std::string(),
        .type = mount.file_system_type,
        .index = index,
        .storage_index = has_row ? index : 0,
        .read_only = mount.read_only,
        .bootable = is_root(mount),
    };
}

} // namespace

// root_ is declared before system_ and load_, so it is set before they are built from it.
HostStorageCollector::HostStorageCollector(std::filesystem::path root)
    : root_(std::move(root)), system_(root_), load_(root_) {}

ManagedResult<HostStorageSample>
HostStorageCollector::collect_with_platform_disks(std::vector<platform::BlockDisk> disks,
                                                  StorageSwitches switches) {
    HostStorageSample sample;
    if (switches.storage) {
        QUARVEL_TRY_ASSIGN(sample.memory, memory_rows(system_.memory()));
        QUARVEL_TRY_ASSIGN(auto mounts, indexed_mounts());
        sample.storage.reserve(mounts.size());
        // The rows move out; what remains of a mount says only whether it had one.
        for (auto& mount : mounts) {
            // Moving the value out leaves the optional engaged, so the has_value test below still
            // tells which mounts had a row.
            if (mount.row) {
                sample.storage.push_back(std::move(*mount.row));
            }
        }
        sample.file_systems.reserve(mounts.size());
        for (const auto& mount : mounts) {
            sample.file_systems.push_back(
                file_system_record(*mount.observation, mount.index, mount.row.has_value()));
        }
        // With no block devices given, disks and partitions are derived from the mounted sources
        // instead.
        if (disks.empty()) {
            QUARVEL_TRY(add_mount_devices(mounts, sample));
        } else {
            QUARVEL_TRY(add_block_devices(disks, mounts, sample));
        }
    }
    if (switches.processor) {
        QUARVEL_TRY(add_processors(sample));
    }
    return sample;
}

ManagedResult<void> HostStorageCollector::read_mount_table() {
    QUARVEL_TRY_ASSIGN(auto mountinfo, platform::read_mountinfo(root_));
    // An unchanged table leaves the parsed mounts, their last figures and the removable cache as
    // they were.
    if (mountinfo == mountinfo_) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(const auto mounts,
                       platform::parse_linux_mountinfo(std::string_view(
                           reinterpret_cast<const char*>(mountinfo.data()), mountinfo.size())));
    // A device's removable flag cannot change while it is mounted: it is read once then, and
    // forgotten when the device is no longer mounted.
    std::map<std::string, bool, std::less<>> removable;
    // Each device's flag is taken first from this read, then from the previous read, and only then
    // asked of the system, so a device stays queried once while it stays mounted.
    const auto is_removable = [&](const std::string& device) {
        if (const auto seen = removable.find(device); seen != removable.end()) {
            return seen->second;
        }
        const auto known = removable_.find(device);
        const bool flag = known != removable_.end() ? known->second : system_.is_removable(device);
        removable.emplace(device, flag);
        return flag;
    };
    std::vector<LocalMount> local;
    std::vector<MountObservation> remote;
    for (const auto& entry : mounts) {
        const auto type = snmp::lower_ascii(snmp::to_utf8_lossy(entry.type));
        // Network file systems are listed with the mount's own read-only flag, and never sized.
        if (platform::is_network_file_system(type)) {
            remote.push_back(observe(entry, type, entry.mount_read_only, false));
            continue;
        }
        // Only mounts that hold data are kept, and the map and autofs types are excluded.
        if (platform::holds_data(entry, platform::MountSelection::Storage) && type != "map" &&
            type != "autofs") {
            local.push_back(
                {{.mount_id = entry.mount_id, .path = system_.mount_path(entry.mount_point)},
                 observe(entry, type, entry.read_only, is_removable(entry.device))});
        }
    }
    // Each network identity once, in identity order.
    std::ranges::sort(remote, {}, &MountObservation::identity);
    const auto repeated = std::ranges::unique(remote, {}, &MountObservation::identity);
    remote.erase(repeated.begin(), repeated.end());
    // Members are replaced only after parsing succeeds. A failed read or parse keeps the previous
    // state, and because mountinfo_ stays old, the next call parses again.
    local_ = std::move(local);
    remote_ = std::move(remote);
    removable_ = std::move(removable);
    mountinfo_ = std::move(mountinfo);
    return {};
}

ManagedResult<std::vector<HostStorageCollector::IndexedMount>>
HostStorageCollector::indexed_mounts() {
    QUARVEL_TRY(read_mount_table());
    // The mounts sized now and the network ones, in the table's order; they stay where the
    // mount table keeps them until it is read again.
    std::vector<const MountObservation*> observations;
    observations.reserve(local_.size() + remote_.size());
    std::vector<platform::MountToSize> sizing;
    sizing.reserve(local_.size());
    std::ranges::transform(local_, std::back_inserter(sizing), &LocalMount::sizing);
    // Each result lines up with the local mount at the same position, as the loop below reads
    // sizes[i] against local_[i].
    const auto sizes = platform::MountSizer::host().size(std::move(sizing));
    for (std::size_t i = 0; i < local_.size(); ++i) {
        auto& mount = local_[i];
        const auto& [capacity, late] = sizes[i];
        // A mount not sized in time is there without its size: its file-system row, no storage row.
        if (late) {
            mount.observation.total = 0;
            mount.observation.available = 0;
        } else if (!capacity || (capacity->total == 0 && !mount.observation.network)) {
            continue;
        } else {
            mount.observation.total = capacity->total;
            // Available is clamped to total, so total - available below cannot wrap.
            mount.observation.available = std::min(capacity->available, capacity->total);
        }
        observations.push_back(&mount.observation);
    }
    for (const auto& mount : remote_) {
        observations.push_back(&mount);
    }
    const auto identity = [](const MountObservation* mount) -> const MountIdentity& {
        return mount->identity;
    };
    // The same identities in the same order reuse the last placement, whose positions still match
    // this observation list.
    if (!std::ranges::equal(observations, observed_, {}, identity)) {
        QUARVEL_TRY_ASSIGN(placement_, place(observations));
        observed_.clear();
        std::ranges::transform(observations, std::back_inserter(observed_), identity);
    }
    std::vector<IndexedMount> mounts;
    mounts.reserve(placement_.size());
    for (const auto& [position, index] : placement_) {
        const auto& observation = *observations[position];
        std::optional<StorageSample> row;
        // Sized local mounts get a storage row whose used figure is total minus available. Late
        // and network mounts get none.
        if (observation.total != 0 && !observation.network) {
            QUARVEL_TRY_ASSIGN(row,
                               sample_from_bytes(index, observation.storage_type,
                                                 observation.mount_point_text, observation.total,
                                                 observation.total - observation.available,
                                                 first_unit(observation)));
        }
        mounts.push_back({&observation, index, std::move(row)});
    }
    return mounts;
}

ManagedResult<HostStorageCollector::Placement>
HostStorageCollector::place(const std::vector<const MountObservation*>& observations) {
    std::vector<std::size_t> order(observations.size());
    // Positions 0..n-1 into the observations, to be sorted by identity.
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto identity = [&](std::size_t position) -> const MountIdentity& {
        return observations[position]->identity;
    };
    // The first observation of an identity wins: a bind mount seen twice is one file system.
    std::ranges::stable_sort(order, {}, identity);
    // After the stable sort, equal identities keep their original order, so unique keeps the first
    // seen. Identities X, Y, X with X < Y sort to positions 0, 2, 1 and reduce to 0, 1.
    const auto repeats = std::ranges::unique(
        order, [](const MountIdentity& a, const MountIdentity& b) { return a <=> b == 0; },
        identity);
    order.erase(repeats.begin(), repeats.end());
    Placement placement;
    placement.reserve(order.size());
    for (const auto position : order) {
        // The allocator keeps one index per identity across calls.
        QUARVEL_TRY_ASSIGN(const auto index, mount_indexes_.index_for(identity(position)));
        placement.emplace_back(position, index);
    }
    return placement;
}

ManagedResult<void>
HostStorageCollector::add_block_devices(const std::vector<platform::BlockDisk>& disks,
                                        const std::vector<IndexedMount>& mounts,
                                        HostStorageSample& sample) {
    // Mounted sources by their text; of several rows with one source, the one mounted at "/"
    // wins (the root partition names the initial-load device), else the last.
    std::map<std::string, std::int32_t> storage_by_source;
    std::optional<std::string> root_source;
    for (const auto& mount : mounts) {
        if (!mount.row) {
            continue;
        }
        auto source = snmp::to_utf8_lossy(mount.observation->identity.source);
        // Comparing a string with an empty optional is false, so nothing is skipped until a root
        // mount has been seen. After that, later rows sharing root's source cannot replace its
        // index.
        if (source == root_source) {
            continue;
        }
        if (is_root(*mount.observation)) {
            root_source = source;
        }
        // If no root mount claims the source, the last row seen for it keeps its index.
        storage_by_source.insert_or_assign(std::move(source), mount.index);
    }
    const auto fs_index_of = [&](const std::string& partition) {
        // Sources are scanned in map order and the first that names the partition wins; 0 means no
        // mounted file system.
        for (const auto& [source, index] : storage_by_source) {
            if (names_partition(source, partition)) {
                return index;
            }
        }
        return 0;
    };
    // The input is copied so it can be sorted by name, giving a stable disk order.
    auto sorted = disks;
    std::ranges::sort(sorted, {}, &platform::BlockDisk::name);
    for (auto& disk : sorted) {
        QUARVEL_TRY_ASSIGN(const auto device_index, device_indexes_.index_for(disk.name));
        sample.disks.push_back(DeviceSample{
            .description = disk.name,
            .device_index = device_index,
            .status = disk_status(disk.state),
            .media = 3,
            .capacity = kibibytes(disk.size),
            .read_only = disk.read_only,
            .removable = disk.removable,
        });
        std::ranges::sort(disk.partitions, {}, &platform::BlockPartition::name);
        for (const auto& partition : disk.partitions) {
            // Partition indexes are keyed by disk name, by the partition and disk pair, and by the
            // kernel partition number.
            QUARVEL_TRY_ASSIGN(const auto partition_index,
                               partition_indexes_.index_for(disk.name, {partition.name, disk.name},
                                                            partition.number));
            sample.partitions.push_back(PartitionSample{
                .label = partition.name,
                .id = snmp::Bytes(partition.name.begin(), partition.name.end()),
                .device_index = device_index,
                .partition_index = partition_index,
                .size = kibibytes(partition.size),
                .fs_index = fs_index_of(partition.name),
            });
        }
    }
    return {};
}

ManagedResult<void> HostStorageCollector::add_mount_devices(const std::vector<IndexedMount>& mounts,
                                                            HostStorageSample& sample) {
    // One disk per mounted source, one partition per mount of it; memory file systems are none.
    std::map<std::string, std::vector<const IndexedMount*>> by_source;
    for (const auto& mount : mounts) {
        // Only mounts with a storage row count, and memory file systems are excluded, so each
        // group below holds at least one mount.
        if (mount.row && !is_memory_filesystem(mount.observation->type)) {
            by_source[mount.observation->identity.source].push_back(&mount);
        }
    }
    for (auto& [source, group] : by_source) {
        // Sorting by identity makes "first" the same mount on every call, which fixes the media
        // and removable flags taken from it.
        std::ranges::sort(group, {}, [](const IndexedMount* mount) -> const MountIdentity& {
            return mount->observation->identity;
        });
        QUARVEL_TRY_ASSIGN(const auto device_index, device_indexes_.index_for(source));
        const auto& first = *group.front()->observation;
        // The disk's capacity is the total of its largest mount.
        std::uint64_t largest = 0;
        for (const auto* mount : group) {
            largest = std::max(largest, mount->observation->total);
        }
        const auto source_text = snmp::to_utf8_lossy(source);
        sample.disks.push_back(DeviceSample{
            .description = source_text,
            .device_index = device_index,
            .status = 2,
            .media = first.media,
            .capacity = kibibytes(largest),
            .read_only = std::ranges::all_of(
                group, [](const IndexedMount* mount) { return mount->observation->read_only; }),
            .removable = first.removable,
        });
        // The source text is truncated to 255 for the partition id.
        const auto id = snmp::truncate_utf8(source_text, 255);
        for (const auto* mount : group) {
            const auto& observation = *mount->observation;
            QUARVEL_TRY_ASSIGN(
                const auto partition_index,
                partition_indexes_.index_for(source, {observation.identity.mount_point, source},
                                             std::nullopt));
            sample.partitions.push_back(PartitionSample{
                .label = observation.mount_point_text,
                .id = snmp::Bytes(id.begin(), id.end()),
                .device_index = device_index,
                .partition_index = partition_index,
                .size = kibibytes(observation.total),
                .fs_index = mount->index,
            });
        }
    }
    return {};
}

ManagedResult<void> HostStorageCollector::add_processors(HostStorageSample& sample) {
    // The processor list is read once, on the first call.
    if (!processors_) {
        processors_ = system_.processors();
    }
    // Load is read on every call and gives the load since the previous reading.
    const auto loads = load_.refresh();
    for (std::size_t i = 0; i < processors_->size(); ++i) {
        QUARVEL_TRY_ASSIGN(const auto device_index,
                           device_indexes_.index_for(fmt::format("processor:{}", i)));
        sample.processors.push_back(ProcessorSample{
            .description = processor_description(i, (*processors_)[i]),
            .device_index = device_index,
            .load = i < loads.size() ? processor_load(loads[i]) : 0,
        });
    }
    return {};
}

} // namespace quarvel::agent::storage
