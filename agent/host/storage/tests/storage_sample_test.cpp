#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/host/storage/storage_sample.hpp"

namespace quarvel::agent::storage {
namespace {

// Mount identities order their mount points as paths do: every pair of these compares as
// std::filesystem::path compares it.
TEST(MountIdentity, OrdersMountPointsAsPaths) {
    const std::string points[] = {
        "",     "/",    "//",      "/a",    "/a/",      "/a//b",   "/a/b",  "/a-b",   "/a.b",
        "/ab",  "a",    "a/b",     "/a/b/", "/b",       "/a/b/c",  "/\xff", "/a\xff", "/A",
        "/a b", "///a", "/a/b//c", "/a/bc", "/a/b/c-d", "/a/b/c/", "a//b"};
    for (const auto& a : points) {
        for (const auto& b : points) {
            const auto expected = std::filesystem::path(a).compare(std::filesystem::path(b)) <=> 0;
            EXPECT_EQ((MountIdentity{a, "x"} <=> MountIdentity{b, "x"}), expected)
                << '"' << a << "\" \"" << b << '"';
        }
    }
    EXPECT_LT((MountIdentity{"/a", "/dev/sda1"}), (MountIdentity{"/a", "/dev/sdb1"}));
}

} // namespace
} // namespace quarvel::agent::storage
