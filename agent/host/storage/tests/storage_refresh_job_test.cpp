/*
 * Exercises the storage refresh job against a fake /proc written into a temporary directory,
 * driven by a test clock and executor. host_resources_descriptor is checked on its own for the
 * HOST-RESOURCES-MIB subtrees each switch claims. The fixture builds a job with
 * create_storage_refresh over a shared registry. Tests then call initialize or refresh and read
 * the sorted instance OIDs the group serves, plus the value stored in the shared initial-load
 * device. The last test publishes samples straight into the group and checks that the served table
 * is replaced only when the sample changes and matches what build_snapshot builds.
 */
#include <functional>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/storage/storage_refresh_job.hpp"
#include "agent/host/storage/storage_snapshot.hpp"
#include "agent/host/storage/storage_types.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::storage {
namespace {

using namespace std::chrono_literals;
using snmp::Oid;

// This is the hrStorageDescr column. The instance arc is the storage index, and mount rows start
// at 31.
const Oid hr_storage_descr{1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 3};

struct DescriptorCase {
    bool storage;
    bool processor;
    std::vector<std::string> subtrees;
};

// hrDeviceTable is claimed when either switch is on. Storage adds its four tables and processor
// adds hrProcessorTable, in this order.
TEST(HostResourcesDescriptor, ClaimsTheTablesOfTheSwitchesOn) {
    const DescriptorCase cases[] = {
        {true,
         true,
         {"HOST-RESOURCES-MIB::hrStorageTable", "HOST-RESOURCES-MIB::hrDeviceTable",
          "HOST-RESOURCES-MIB::hrDiskStorageTable", "HOST-RESOURCES-MIB::hrPartitionTable",
          "HOST-RESOURCES-MIB::hrFSTable", "HOST-RESOURCES-MIB::hrProcessorTable"}},
        {true,
         false,
         {"HOST-RESOURCES-MIB::hrStorageTable", "HOST-RESOURCES-MIB::hrDeviceTable",
          "HOST-RESOURCES-MIB::hrDiskStorageTable", "HOST-RESOURCES-MIB::hrPartitionTable",
          "HOST-RESOURCES-MIB::hrFSTable"}},
        {false,
         true,
         {"HOST-RESOURCES-MIB::hrDeviceTable", "HOST-RESOURCES-MIB::hrProcessorTable"}},
    };
    for (const auto& [storage, processor, subtrees] : cases) {
        const auto descriptor =
            host_resources_descriptor({.storage = storage, .processor = processor});
        EXPECT_EQ(descriptor.name, "host-resources-device");
        // The descriptor claims whole subtrees and no single objects.
        EXPECT_TRUE(descriptor.objects.empty());
        EXPECT_EQ(descriptor.subtrees, subtrees) << storage << processor;
    }
}

// A host without block devices (a container): / on /dev/sda2.
class StorageJobTest : public agent::testing::ClockedRuntimeTest {
protected:
    StorageJobTest() {
        root.write("proc/meminfo", "MemTotal: 16384 kB\nMemAvailable: 4096 kB\n");
        root.write("proc/self/mountinfo", "1 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
        root.write("proc/cpuinfo", "processor\t: 0\n\n");
        root.write("proc/stat", "cpu0 1 0 0 1 0 0 0 0\n");
    }

    // Each call builds a new job with a 5 second interval. It reads files under the temporary root
    // and writes into the fixture's initial-load device.
    GroupRefresh<StorageGroup> job(StorageSwitches switches = {}) {
        auto created =
            create_storage_refresh(registry, switches, 5s, initial_load_device, root.path(), clock);
        EXPECT_TRUE(created) << created.error();
        return std::move(*created);
    }
    std::vector<Oid> instances(const GroupRefresh<StorageGroup>& job) {
        return *job.group->tables()->instance_oids();
    }
    // Empty until a refresh has set it.
    std::optional<std::int32_t> initial_load() const {
        return *initial_load_device->device.current();
    }

    // Shared with the job, so the fixture can read what a refresh stored.
    std::shared_ptr<InitialLoadDevice> initial_load_device = std::make_shared<InitialLoadDevice>();
    TempDir root;
    ManagedObjectRegistry registry{agent::testing::load_mibs(),
                                   RegistryLimits{10, 100, 1000, 10000, 1000}};
};

// Creating a job serves nothing and leaves the initial load unset; only initialize runs the first
// refresh.
TEST_F(StorageJobTest, StartsEmptyThenServesTheStartUpRefresh) {
    const auto refreshed = job();
    EXPECT_TRUE(instances(refreshed).empty());
    EXPECT_EQ(initial_load(), std::nullopt);
    ASSERT_TRUE(run(refreshed.job->initialize()));
    const auto served = instances(refreshed);
    EXPECT_TRUE(std::ranges::binary_search(served, hr_storage_descr.appended(31)));
    // / is on the first (derived) disk.
    EXPECT_EQ(initial_load(), 1);
    // A GetNext from the hrStorageTable prefix must land on its first cell: hrStorageIndex of row
    // 1, the physical memory row, which comes before mount row 31.
    const RequestContext context;
    std::size_t budget = 1000;
    const auto next = registry.snapshot(context)->get_next_with_budget(
        context, Oid{1, 3, 6, 1, 2, 1, 25, 2, 3}, budget);
    ASSERT_TRUE(std::holds_alternative<outcome::Found>(next));
    EXPECT_EQ(std::get<outcome::Found>(next).binding.name,
              (Oid{1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 1, 1}));
}

// With mountinfo gone the refresh fails with resource_unavailable. Both the served rows and the
// initial load from the earlier refresh stay.
TEST_F(StorageJobTest, AFailedRefreshKeepsThePreviousSnapshot) {
    const auto refreshed = job();
    ASSERT_TRUE(run(refreshed.job->initialize()));
    const auto before = instances(refreshed);
    std::filesystem::remove(root.path() / "proc/self/mountinfo");
    EXPECT_EQ(run(refreshed.job->refresh()).error(), ManagedObjectError::resource_unavailable());
    EXPECT_EQ(instances(refreshed), before);
    EXPECT_EQ(initial_load(), 1);
}

// With storage off, every served OID must fall under hrDeviceTable (25.3.2) or hrProcessorTable
// (25.3.3). Here refresh alone fills the table, without initialize.
TEST_F(StorageJobTest, ProcessorsOnlyServeProcessorRows) {
    const auto refreshed = job({.storage = false, .processor = true});
    ASSERT_TRUE(run(refreshed.job->refresh()));
    const auto served = instances(refreshed);
    ASSERT_FALSE(served.empty());
    for (const auto& oid : served) {
        EXPECT_TRUE(oid.starts_with(Oid{1, 3, 6, 1, 2, 1, 25, 3, 2}) ||
                    oid.starts_with(Oid{1, 3, 6, 1, 2, 1, 25, 3, 3}))
            << oid;
    }
}

// After the first refresh, mountinfo gains /srv. The spawned task refreshes on its own once the
// clock moves 5 seconds, and eventually polls because the task runs on the executor. Row 32 is the
// next mount index after 31.
TEST_F(StorageJobTest, ThePeriodicTaskPicksUpANewMount) {
    const auto refreshed = job();
    ASSERT_TRUE(run(refreshed.job->initialize()));
    std::filesystem::create_directories(root.path() / "srv");
    root.write("proc/self/mountinfo", "1 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                      "2 1 8:17 / /srv rw - xfs /dev/sdb1 rw\n");
    auto task = spawn_refresh_job(executor(), refreshed.job);
    clock.tick(5s);
    EXPECT_TRUE(runtime::testing::eventually([&] {
        return std::ranges::binary_search(instances(refreshed), hr_storage_descr.appended(32));
    })) << "served "
        << ::testing::PrintToString(instances(refreshed));
    // Aborting makes join return an error.
    task.abort();
    // The task ends before the clock and the host it reads go away.
    EXPECT_FALSE(run(task.join())); // ended by the abort
}

// Memory and / on a disk, as a refresh collects them.
HostStorageSample published_sample() {
    HostStorageSample sample;
    sample.memory.push_back({hr_storage_ram, "Physical memory", 1, 1024, 16, 8});
    // The storage row for / uses index 31, the first mount index, and the used value 50 is what
    // the "used size" case changes.
    sample.storage.push_back({hr_storage_fixed_disk, "/", 31, 4096, 100, 50});
    sample.disks.push_back({"sda", 1, 2, 3, 500000, false, false});
    sample.file_systems.push_back({"/", "", filesystem_type_oid("ext4"), 31, 31, false, true});
    return sample;
}

// kept tells whether republishing must leave the same served table in place.
struct RepublishCase {
    std::string_view label;
    std::function<void(HostStorageSample&)> change;
    bool kept;
};

TEST_F(StorageJobTest, AGroupKeepsItsTableOnlyForTheSampleItServes) {
    const RepublishCase cases[] = {
        {"same sample", [](auto&) {}, true},
        {"used size", [](auto& s) { s.storage[0].used = 51; }, false},
        {"memory used", [](auto& s) { s.memory[0].used = 9; }, false},
        {"mount added",
         [](auto& s) {
             s.storage.push_back({hr_storage_fixed_disk, "/srv", 32, 4096, 10, 1});
             s.file_systems.push_back(
                 {"/srv", "", filesystem_type_oid("xfs"), 32, 32, false, false});
         },
         false},
        {"mount removed",
         [](auto& s) {
             s.storage.pop_back();
             s.file_systems.pop_back();
         },
         false},
    };
    // The expected table is built separately from the registry's MIB with both switches on, so it
    // can be compared cell by cell with what the group serves.
    auto columns = storage_columns(*load_storage_schemas(registry.mib()));
    columns.layout = *resolve_layout(
        registry.mib(), host_resources_descriptor({.storage = true, .processor = true}));
    const auto refreshed = job();
    auto& group = *refreshed.group;
    const auto& tables = *group.tables();
    for (const auto& [label, change, kept] : cases) {
        // Every case starts by republishing the base sample, so the table captured next belongs to
        // that sample.
        ASSERT_TRUE(group.publish(published_sample())) << label;
        const auto served = tables.published_table();
        auto sample = published_sample();
        change(sample);
        ASSERT_TRUE(group.publish(sample)) << label;
        // An unchanged sample must keep the table already served. A changed used value, a changed
        // memory value, or an added or removed mount must replace it.
        EXPECT_EQ(tables.published_table() == served, kept) << label;
        // The table served is the one the sample builds.
        const auto built = build_snapshot(columns, sample);
        ASSERT_TRUE(built) << label;
        const auto oids = built->instances.oids();
        EXPECT_EQ(*tables.instance_oids(), std::vector<Oid>(oids.begin(), oids.end())) << label;
        for (const auto& oid : oids) {
            EXPECT_EQ(*tables.published_table()->find(oid), *built->instances.find(oid)) << oid;
        }
    }
}

} // namespace
} // namespace quarvel::agent::storage
