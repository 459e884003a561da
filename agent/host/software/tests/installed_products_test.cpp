/*
 * Tests the parsers that turn package-manager output into InstalledProduct values, and the
 * normalization of their list. Each test walks a table of cases and tags failures with the case's
 * text. The cases cover dpkg status paragraphs, rpm query lines whose install time becomes a
 * DateAndTime, apk and pacman lines, deduplication and ordering, and the label built from name and
 * version.
 */
#include <limits>

#include <gtest/gtest.h>

#include "agent/host/software/installed_products.hpp"

namespace quarvel::agent::software {
namespace {

// Fields it does not name keep InstalledProduct's defaults, and the date defaults to
// unknown_date(), so an expected product without an install time compares equal to a parsed one.
InstalledProduct product(std::string identity, std::string name, std::string version = "",
                         snmp::Bytes date = unknown_date()) {
    return {.identity = std::move(identity),
            .name = std::move(name),
            .version = std::move(version),
            .date = std::move(date)};
}

// One comma-joined string checks both the order and the content of a result; an empty list gives
// an empty string.
std::string names(const std::vector<InstalledProduct>& products) {
    std::string listed;
    for (const auto& product : products) {
        listed += (listed.empty() ? "" : ",") + label(product);
    }
    return listed;
}

struct DpkgCase {
    std::string_view what;
    std::string status;
    // The identities and labels of the products, in file order.
    std::vector<std::pair<std::string, std::string>> products;
};

TEST(DpkgStatus, KeepsInstalledPackagesOnly) {
    // Only paragraphs whose Status says installed give a product, identified as
    // dpkg:name:architecture with an empty architecture when it is absent. Lines starting with a
    // space or tab continue the previous field, so the Version and Package inside them are not
    // read.
    const DpkgCase cases[] = {
        {"installed",
         "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2-1\n",
         {{"dpkg:bash:amd64", "bash 5.2-1"}}},
        {"half-installed and config-files",
         "Package: a\nStatus: install reinstreq half-installed\nVersion: 1\n\n"
         "Package: b\nStatus: deinstall ok config-files\nVersion: 1\n\n"
         "Package: c\nStatus: install ok unpacked\nVersion: 1\n",
         {}},
        {"multi-arch names",
         "Package: libc6\nStatus: install ok installed\nArchitecture: amd64\nVersion: 2.36\n\n"
         "Package: libc6\nStatus: install ok installed\nArchitecture: i386\nVersion: 2.36\n",
         {{"dpkg:libc6:amd64", "libc6 2.36"}, {"dpkg:libc6:i386", "libc6 2.36"}}},
        {"continuation lines",
         "Package: tool\nStatus: install ok installed\nDescription: short\n"
         " Version: 9\n\tPackage: other\n .\nVersion: 1.0\n",
         {{"dpkg:tool:", "tool 1.0"}}},
        {"missing version and architecture",
         "Package: bare\nStatus: install ok installed\n",
         {{"dpkg:bare:", "bare"}}},
        {"no package, empty package, no status",
         "Status: install ok installed\n\nPackage:\nStatus: install ok installed\n\n"
         "Package: x\n",
         {}},
        {"last occurrence wins, names are case-sensitive, values trimmed",
         "Package: old\npackage: lower\nPackage:  new \t\r\nStatus: install ok installed\r\n"
         "version: 3\nVersion:\xC2\xA0"
         "2\xC2\xA0\n",
         {{"dpkg:new:", "new 2"}}},
        {"lines without a colon and blank paragraphs",
         "\n\n\ngarbage\nPackage: p\nStatus: install ok installed\n\n\n\n",
         {{"dpkg:p:", "p"}}},
        {"decoded replacement characters",
         "Package: caf\xEF\xBF\xBD\nStatus: install ok installed\nVersion: 1\n",
         {{"dpkg:caf\xEF\xBF\xBD:", "caf\xEF\xBF\xBD 1"}}},
    };
    for (const auto& [what, status, expected] : cases) {
        std::vector<std::pair<std::string, std::string>> parsed;
        for (const auto& found : parse_dpkg_status(status)) {
            // In every case, dpkg products carry no install date and type 4; only identity and
            // label are compared with the case.
            EXPECT_EQ(found.date, unknown_date()) << what;
            EXPECT_EQ(found.type, 4) << what;
            parsed.emplace_back(found.identity, label(found));
        }
        EXPECT_EQ(parsed, expected) << what;
    }
}

struct LineCase {
    std::string line;
    std::optional<InstalledProduct> product;
};

TEST(RpmLine, GivesNameVersionAndInstallTime) {
    // Fields are tab-separated and trimmed. A time that is not a non-negative integer, overflows,
    // or falls past year 65535 leaves the date unknown but keeps the product, while an empty name
    // gives no product. Year octets are big-endian: time 0 gives 0x07B2, which is 1970.
    const LineCase cases[] = {
        {"bash\t5.2.15-3.fc38\t0",
         product("rpm:bash", "bash", "5.2.15-3.fc38", {0x07, 0xB2, 1, 1, 0, 0, 0, 0, '+', 0, 0})},
        // 2024-02-29T23:59:59Z, a leap day.
        {" zlib \t 1.2-1 \t +1709251199\r",
         product("rpm:zlib", "zlib", "1.2-1", {0x07, 0xE8, 2, 29, 23, 59, 59, 0, '+', 0, 0})},
        {"gpg-pubkey\t\t", product("rpm:gpg-pubkey", "gpg-pubkey")},
        {"nodate\t1-1\tyesterday", product("rpm:nodate", "nodate", "1-1")},
        {"negative\t1-1\t-5", product("rpm:negative", "negative", "1-1")},
        {"onlyname", product("rpm:onlyname", "onlyname")},
        // 65536-01-01T00:00:00Z: past the last year a DateAndTime holds.
        {"far\t1\t2005949145600", product("rpm:far", "far", "1")},
        {"overflow\t1\t99999999999999999999", product("rpm:overflow", "overflow", "1")},
        {"\t1-1\t0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(parse_rpm_line(line), expected) << line;
    }
}

TEST(RpmLine, DatesTheLastDayOfYear65535) {
    // 65535-12-31 is day 23,217,003 after 1970-01-01.
    EXPECT_EQ(date_and_time(std::int64_t{23217003} * 86400 + 61),
              (snmp::Bytes{0xFF, 0xFF, 12, 31, 0, 1, 1, 0, '+', 0, 0}));
    // The next day falls in year 65536, which two octets cannot hold.
    EXPECT_EQ(date_and_time(std::int64_t{23217004} * 86400), unknown_date());
    EXPECT_EQ(date_and_time(std::numeric_limits<std::int64_t>::max()), unknown_date());
}

TEST(PackageLine, SplitsAtTheFirstSpaceElseTheLastDash) {
    // Without a space, "musl-1.2.4-r2" splits at its last dash into name musl-1.2.4 and version
    // r2; with spaces, "a b c" splits only at the first one. The identity is the program path
    // given, a colon, and the name.
    const LineCase cases[] = {
        {"musl-1.2.4-r2", product("/sbin/apk:musl-1.2.4", "musl-1.2.4", "r2")},
        {"bash 5.2.026-1", product("/sbin/apk:bash", "bash", "5.2.026-1")},
        {"  tzdata \n", product("/sbin/apk:tzdata", "tzdata")},
        {"a b c", product("/sbin/apk:a", "a", "b c")},
        {" \t", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(parse_package_line("/sbin/apk", line), expected) << line;
    }
}

TEST(Normalize, OneRowPerIdentityOrderedByNameWithoutCase) {
    // Names compare without case, so the three bash rows tie and fall back to identity in octet
    // order: dpkg:Bash:i386, then dpkg:bash:amd64, then rpm:bash. Of the two apt rows, version 1
    // orders before 2, so it stays even though it comes later.
    auto normalized = normalize_installed_products({
        product("dpkg:zlib:amd64", "Zlib", "1"),
        product("dpkg:apt:amd64", "apt", "2"),
        product("dpkg:bash:amd64", "bash", "5"),
        // The same identity twice: the first by name, version, type and date stays.
        product("dpkg:apt:amd64", "apt", "1"),
        // One name under two identities: ordered by identity.
        product("rpm:bash", "bash", "4"),
        product("dpkg:Bash:i386", "Bash", "5"),
    });
    ASSERT_TRUE(normalized);
    EXPECT_EQ(names(*normalized), "apt 1,Bash 5,bash 5,bash 4,Zlib 1");
}

TEST(Label, NameAloneWhenTheVersionIsBlank) {
    EXPECT_EQ(label(product("x", "vim", " \t")), "vim");
    // A version holding any non-blank text is kept untrimmed after a single space.
    EXPECT_EQ(label(product("x", "vim", " 9 ")), "vim  9 ");
}

} // namespace
} // namespace quarvel::agent::software
