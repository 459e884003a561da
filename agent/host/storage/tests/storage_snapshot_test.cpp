/*
 * Tests that the storage group's snapshot build serves the right cells for a fixed sample host,
 * cuts long texts, refuses rows that do not fit together, reuses unchanged parts of a previous
 * build, and that the schema validators reject mismatched tables. schemas() and columns() load
 * once per process and every test shares them. host() returns a fresh sample on each call, so each
 * case mutates its own copy before building. cell() turns a column path and a row suffix into a
 * full instance OID, which the tests look up in the built instances.
 */
#include <functional>

#include <gtest/gtest.h>

#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/storage/storage_group.hpp"
#include "agent/host/storage/storage_snapshot.hpp"
#include "agent/host/storage/storage_types.hpp"

namespace quarvel::agent::storage {
namespace {

using snmp::Oid;
using snmp::Value;

// Function-local static, so the MIBs' storage schemas are loaded on first use and reused by every
// later test.
const StorageSchemas& schemas() {
    static const auto loaded = *load_storage_schemas(agent::testing::loaded_mibs());
    return loaded;
}

const StorageColumns& columns() {
    // Immediately invoked lambda run once. It takes the storage columns of the shared schemas and
    // replaces their layout with one resolved from a host-resources descriptor that has both the
    // storage and processor groups on.
    static const auto taken = [] {
        auto columns = storage_columns(schemas());
        columns.layout =
            *resolve_layout(agent::testing::loaded_mibs(),
                            host_resources_descriptor({.storage = true, .processor = true}));
        return columns;
    }();
    return taken;
}

// A host with memory, / on sda2 of disk sda, a processor and a network mount.
HostStorageSample host() {
    // Memory row hrStorageIndex 1, storage row 31 for "/", disk sda on hrDeviceIndex 1, processor
    // on hrDeviceIndex 2 at load 42, partitions 1 and 2 of device 1 (sda2 holds file system 31),
    // file systems 31 ("/", storage 31, bootable) and 32 (remote, read-only, storage 0).
    HostStorageSample sample;
    sample.memory.push_back({hr_storage_ram, "Physical memory", 1, 1024, 16, 8});
    sample.storage.push_back({hr_storage_fixed_disk, "/", 31, 4096, 100, 50});
    sample.disks.push_back({"sda", 1, 2, 3, 500000, false, false});
    sample.processors.push_back({"Example CPU (cpu0)", 2, 42});
    sample.partitions.push_back({"sda1", {'s', 'd', 'a', '1'}, 1, 1, 100, 0});
    sample.partitions.push_back({"sda2", {'s', 'd', 'a', '2'}, 1, 2, 4000, 31});
    sample.file_systems.push_back({"/", "", filesystem_type_oid("ext4"), 31, 31, false, true});
    sample.file_systems.push_back(
        {"/srv", "server:/x", filesystem_type_oid("nfs4"), 32, 0, true, false});
    return sample;
}

// Appends the column path, then the row suffix, to 1.3.6.1.2.1.25; e.g. cell({2, 3, 1, 4}, {31})
// gives 1.3.6.1.2.1.25.2.3.1.4.31.
Oid cell(std::initializer_list<std::uint32_t> column, std::initializer_list<std::uint32_t> row) {
    return Oid{1, 3, 6, 1, 2, 1, 25}.appended(std::span(column)).appended(std::span(row));
}

// Spot-checks one cell or more from each table, then checks the total count, so a missing or extra
// cell fails even where it is not listed.
TEST(BuildSnapshot, ServesEveryTableCell) {
    const auto snapshot = build_snapshot(columns(), host());
    ASSERT_TRUE(snapshot) << snapshot.error();
    const std::pair<Oid, Value> cells[] = {
        {cell({2, 3, 1, 1}, {31}), Value::integer(31)},
        {cell({2, 3, 1, 2}, {1}), Value::object_identifier(hr_storage_ram)},
        {cell({2, 3, 1, 3}, {1}), Value::octet_string("Physical memory")},
        {cell({2, 3, 1, 4}, {31}), Value::integer(4096)},
        {cell({2, 3, 1, 5}, {31}), Value::integer(100)},
        {cell({2, 3, 1, 6}, {31}), Value::integer(50)},
        {cell({2, 3, 1, 7}, {31}), Value::counter32(0)},
        {cell({3, 2, 1, 2}, {1}), Value::object_identifier({1, 3, 6, 1, 2, 1, 25, 3, 1, 6})},
        {cell({3, 2, 1, 2}, {2}), Value::object_identifier({1, 3, 6, 1, 2, 1, 25, 3, 1, 3})},
        {cell({3, 2, 1, 4}, {2}), Value::object_identifier({0, 0})},
        {cell({3, 2, 1, 5}, {1}), Value::integer(2)},
        {cell({3, 2, 1, 5}, {2}), Value::integer(2)},
        {cell({3, 3, 1, 2}, {2}), Value::integer(42)},
        {cell({3, 6, 1, 1}, {1}), Value::integer(1)}, // readWrite
        {cell({3, 6, 1, 3}, {1}), Value::integer(2)}, // not removable
        {cell({3, 6, 1, 4}, {1}), Value::integer(500000)},
        {cell({3, 7, 1, 1}, {1, 2}), Value::integer(2)},
        {cell({3, 7, 1, 3}, {1, 2}), Value::octet_string("sda2")},
        {cell({3, 7, 1, 5}, {1, 2}), Value::integer(31)},
        {cell({3, 8, 1, 3}, {32}), Value::octet_string("server:/x")},
        {cell({3, 8, 1, 5}, {32}), Value::integer(2)}, // readOnly
        {cell({3, 8, 1, 6}, {31}), Value::integer(1)}, // bootable
        {cell({3, 8, 1, 7}, {32}), Value::integer(0)},
        {cell({3, 8, 1, 8}, {31}), Value::octet_string(snmp::Bytes{0, 0, 1, 1, 0, 0, 0, 0})},
    };
    // ASSERT rather than EXPECT, so a missing instance stops the loop before the null pointer is
    // dereferenced.
    for (const auto& [oid, value] : cells) {
        const auto* found = snapshot->instances.find(oid);
        ASSERT_NE(found, nullptr) << oid;
        EXPECT_EQ(*found, value) << oid;
    }
    // 2 storage rows x 7, 2 devices x 6, 1 disk x 4, 1 processor x 2, 2 partitions x 5, 2 fs x 9.
    EXPECT_EQ(snapshot->instances.size(), 14u + 12 + 4 + 2 + 10 + 18);
    // "/" is file system 31, and sda2 (fs_index 31) lies on device 1, so device 1 is the initial
    // load device.
    EXPECT_EQ(snapshot->initial_load_device, 1);
}

TEST(BuildSnapshot, NoPartitionForTheRootFileSystemGivesNoInitialLoadDevice) {
    auto sample = host();
    // Removing sda2 leaves no partition with fs_index 31, so no device can be named for the root
    // file system.
    sample.partitions.pop_back(); // / lives on a logical volume
    EXPECT_EQ(build_snapshot(columns(), sample)->initial_load_device, std::nullopt);
    // An empty sample builds without error and yields no instances at all.
    EXPECT_EQ(build_snapshot(columns(), HostStorageSample{})->instances.size(), 0u);
}

// The texts are cut to their column limits: 299 'a' plus "é" becomes 255 'a'. The disk text of 63
// 'd' plus a two-octet "é" keeps only the 63 'd', because the character is dropped whole rather
// than split. The 200-octet mount point becomes 128.
TEST(BuildSnapshot, CutsTextsOnCharacterBoundaries) {
    auto sample = host();
    sample.storage[0].description = std::string(299, 'a') + "\u00e9";
    sample.disks[0].description = std::string(63, 'd') + "\u00e9";
    sample.file_systems[1].mount_point = std::string(200, 'm');
    const auto snapshot = build_snapshot(columns(), sample);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot->instances.find(cell({2, 3, 1, 3}, {31})),
              Value::octet_string(std::string(255, 'a')));
    EXPECT_EQ(*snapshot->instances.find(cell({3, 2, 1, 3}, {1})),
              Value::octet_string(std::string(63, 'd')));
    EXPECT_EQ(*snapshot->instances.find(cell({3, 8, 1, 2}, {32})),
              Value::octet_string(std::string(128, 'm')));
}

// One fault applied to a fresh host() and the exact error the build must return.
struct RowFaultCase {
    std::string_view label;
    std::function<void(HostStorageSample&)> fault;
    ManagedObjectError error;
};

TEST(BuildSnapshot, RefusesRowsThatDoNotFitTogether) {
    using E = ManagedObjectError;
    // Storage index 0 is an invalid value, but device-side faults are all reported as registration
    // conflicts. Memory and storage rows share one hrStorageIndex space, and disks and processors
    // share hrDeviceIndex, so index 1 collides. Partition errors name device.partition.
    const RowFaultCase cases[] = {
        {"memory index 0", [](auto& s) { s.memory[0].index = 0; },
         E::invalid_value("invalid hrStorageIndex 0")},
        {"storage index 0", [](auto& s) { s.storage[0].index = 0; },
         E::invalid_value("invalid hrStorageIndex 0")},
        {"storage index of a memory row", [](auto& s) { s.storage[0].index = 1; },
         E::registration_conflict("duplicate hrStorageIndex 1")},
        {"disk index 0", [](auto& s) { s.disks[0].device_index = 0; },
         E::registration_conflict("invalid or duplicate hrDeviceIndex 0")},
        {"processor load 101", [](auto& s) { s.processors[0].load = 101; },
         E::registration_conflict("invalid or duplicate hrProcessor index 2")},
        {"processor on a disk's index", [](auto& s) { s.processors[0].device_index = 1; },
         E::registration_conflict("invalid or duplicate hrProcessor index 1")},
        {"partition of no device", [](auto& s) { s.partitions[0].device_index = 9; },
         E::registration_conflict("invalid or duplicate hrPartition index 9.1")},
        {"partition of no file system", [](auto& s) { s.partitions[0].fs_index = 40; },
         E::registration_conflict("invalid or duplicate hrPartition index 1.1")},
        {"partition twice", [](auto& s) { s.partitions[1].partition_index = 1; },
         E::registration_conflict("invalid or duplicate hrPartition index 1.1")},
        {"file system of no storage", [](auto& s) { s.file_systems[1].storage_index = 7; },
         E::registration_conflict("invalid or duplicate hrFSIndex 32")},
        {"file system twice", [](auto& s) { s.file_systems[1].index = 31; },
         E::registration_conflict("invalid or duplicate hrFSIndex 31")},
    };
    // Each case starts from an unmodified host(), so one case's fault never leaks into the next.
    for (const auto& [label, fault, error] : cases) {
        auto sample = host();
        fault(sample);
        const auto snapshot = build_snapshot(columns(), sample);
        ASSERT_FALSE(snapshot) << label;
        EXPECT_EQ(snapshot.error(), error) << label;
    }
}

// Every instance and value of `table`.
std::vector<std::pair<Oid, Value>> cells_of(const SnapshotTable& table) {
    // Pairs every OID the table lists with its value, in the table's order, so two tables can be
    // compared by their full contents.
    std::vector<std::pair<Oid, Value>> cells;
    for (const auto& oid : table.oids()) {
        cells.emplace_back(oid, *table.find(oid));
    }
    return cells;
}

// Whether each of the four built parts is expected to compare equal to the previous build's part
// after the change.
struct KeptPartsCase {
    std::string_view label;
    std::function<void(HostStorageSample&)> change;
    bool memory_kept;
    bool storage_kept;
    bool devices_kept;
    bool files_kept;
};

// A processor load change and a removable disk both change the devices part. A partition size
// changes the files part, so partitions are built with file systems. Adding a mount changes
// storage and files but leaves memory and devices equal.
TEST(BuildSnapshot, KeepsThePartsWhoseRecordsDidNotChange) {
    const KeptPartsCase cases[] = {
        {"same sample", [](auto&) {}, true, true, true, true},
        {"memory used", [](auto& s) { s.memory[0].used = 9; }, false, true, true, true},
        {"used size", [](auto& s) { s.storage[0].used = 51; }, true, false, true, true},
        {"processor load", [](auto& s) { s.processors[0].load = 43; }, true, true, false, true},
        {"disk made removable", [](auto& s) { s.disks[0].removable = true; }, true, true, false,
         true},
        {"partition size", [](auto& s) { s.partitions[0].size = 101; }, true, true, true, false},
        {"mount added",
         [](auto& s) {
             s.storage.push_back({hr_storage_fixed_disk, "/data", 33, 4096, 10, 1});
             s.file_systems.push_back(
                 {"/data", "", filesystem_type_oid("xfs"), 33, 33, false, false});
         },
         true, false, true, false},
        {"mount removed", [](auto& s) { s.file_systems.pop_back(); }, true, true, true, false},
    };
    const auto first = build_snapshot(columns(), host());
    ASSERT_TRUE(first) << first.error();
    // The previous build is the unchanged host() sample together with the parts built from it.
    const BuiltParts previous{host(), first->parts};
    for (const auto& [label, change, memory_kept, storage_kept, devices_kept, files_kept] : cases) {
        auto sample = host();
        change(sample);
        const auto next = build_snapshot(columns(), sample, &previous);
        ASSERT_TRUE(next) << label << ": " << next.error();
        EXPECT_EQ(next->parts.memory == previous.parts.memory, memory_kept) << label;
        EXPECT_EQ(next->parts.storage == previous.parts.storage, storage_kept) << label;
        EXPECT_EQ(next->parts.devices == previous.parts.devices, devices_kept) << label;
        EXPECT_EQ(next->parts.files == previous.parts.files, files_kept) << label;
        // A build that reuses parts must serve exactly the cells and initial load device of a
        // build from scratch.
        const auto fresh = build_snapshot(columns(), sample);
        EXPECT_EQ(cells_of(next->instances), cells_of(fresh->instances)) << label;
        EXPECT_EQ(next->initial_load_device, fresh->initial_load_device) << label;
    }
}

TEST(BuildSnapshot, ChecksTheWholeSampleWhenItKeepsParts) {
    const auto first = build_snapshot(columns(), host());
    ASSERT_TRUE(first);
    const BuiltParts previous{host(), first->parts};
    // Only the storage records change, yet the kept file systems name a storage row now gone.
    auto sample = host();
    // Removes storage row 31 while file system 31 still names storage 31. The files records are
    // unchanged, so the build must still check them against the new storage rows and fail.
    sample.storage.pop_back();
    const auto next = build_snapshot(columns(), sample, &previous);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(),
              ManagedObjectError::registration_conflict("invalid or duplicate hrFSIndex 31"));
}

// A validator call bound to the shared schemas and the schema error text it must return.
struct SchemaFaultCase {
    std::string_view label;
    std::function<ManagedResult<void>()> check;
    std::string_view error;
};

TEST(StorageSchemas, ChecksIndexesAndColumns) {
    const auto& s = schemas();
    // One expected column, while the device table has 6. This makes the column count check fail.
    const std::array<ExpectedColumn, 1> one{{{"hrDeviceIndex", mib::BaseSyntax::Integer}}};
    // hrProcessorFrwID is expected as INTEGER, a syntax the processor table's column does not
    // have, so that column is reported incompatible.
    const std::array<ExpectedColumn, 2> wrong_syntax{
        {{"hrProcessorFrwID", mib::BaseSyntax::Integer},
         {"hrProcessorLoad", mib::BaseSyntax::Integer}}};
    const SchemaFaultCase cases[] = {
        {"storage schema on the device table", [&] { return validate_storage_schema(s.device); },
         "hrStorageTable must use one non-IMPLIED INTEGER hrStorageIndex"},
        {"wrong index",
         [&] { return validate_single_index_table(s.file_system, "hrDeviceIndex", one); },
         "hrFSTable must use one non-IMPLIED INTEGER hrDeviceIndex"},
        {"column count", [&] { return validate_columns(s.device, one); },
         "hrDeviceTable must contain all 1 columns, found 6"},
        {"column syntax", [&] { return validate_columns(s.processor, wrong_syntax); },
         "hrProcessorTable has incompatible column hrProcessorFrwID"},
        {"partition indexes", [&] { return validate_partition_schema(s.disk_storage); },
         "hrPartitionTable must use hrDeviceIndex and hrPartitionIndex"},
    };
    // Every check must fail with a schema error carrying exactly the listed text.
    for (const auto& [label, check, error] : cases) {
        const auto checked = check();
        ASSERT_FALSE(checked) << label;
        EXPECT_EQ(checked.error(), ManagedObjectError::schema(std::string(error))) << label;
    }
}

} // namespace
} // namespace quarvel::agent::storage
