/*
 * Turns the output of the host's package tools into InstalledProduct rows and puts them in the
 * served order. dpkg status text is split into blank-line paragraphs, rpm lines into tab fields,
 * and apk or pacman lines at a space or at the last hyphen. Install times in seconds become
 * DateAndTime octets through a day-count to civil-date conversion. normalize_installed_products
 * then drops duplicate identities, refuses more rows than int32 indexes can number, and sorts by
 * lowercased name, identity and version.
 */
#include "agent/host/software/installed_products.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::software {

namespace {

using snmp::trim_unicode;

constexpr std::int64_t seconds_per_day = 86400;
// Row indexes are int32 values counted from 1, so a list longer than the int32 maximum cannot be
// numbered.
constexpr std::size_t max_rows = std::numeric_limits<std::int32_t>::max();

struct CivilDate {
    std::int64_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// The proleptic Gregorian date of `days` (at least 0) since 1970-01-01, counted in 400-year eras
// of 146097 days that start on a 1 March.
CivilDate civil_date(std::int64_t days) {
    // Worked example: days 0 gives shifted 719468, era 4, day_of_era 135080, year_of_era 369,
    // day_of_year 306 and month_from_march 10. That yields month 1, day 1 and year 369 + 1600 + 1
    // = 1970.
    const std::int64_t shifted = days + 719468; // days since 0000-03-01
    const std::int64_t era = shifted / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<std::uint32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const auto month = static_cast<std::uint32_t>(month_from_march < 10 ? month_from_march + 3
                                                                        : month_from_march - 9);
    // January and February count toward the next civil year, because the counted year starts in
    // March.
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    // A plus sign is dropped because from_chars does not accept one, and "+-" is refused so that
    // only one sign is taken; "+12" gives 12.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: "12 13" stops at the space and is refused, as is empty text
    // and any value outside int64.
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The product of one dpkg paragraph, from its Status, Package, Architecture and Version fields.
std::optional<InstalledProduct> parse_dpkg_paragraph(std::string_view paragraph) {
    std::optional<std::string_view> status;
    std::optional<std::string_view> package;
    std::string_view architecture;
    std::string_view version;
    while (!paragraph.empty()) {
        auto line = platform::next_line(paragraph);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        // Lines that start with a space or tab continue an earlier field, and lines without a
        // colon hold no field, so both are skipped. A field seen twice keeps its last value.
        if (line.starts_with(' ') || line.starts_with('\t') || colon == std::string_view::npos) {
            continue;
        }
        const auto name = line.substr(0, colon);
        const auto value = trim_unicode(line.substr(colon + 1));
        if (name == "Status") {
            status = value;
        } else if (name == "Package") {
            package = value;
        } else if (name == "Architecture") {
            architecture = value;
        } else if (name == "Version") {
            version = value;
        }
    }
    // A Status such as "install ok installed" passes, while "deinstall ok config-files" does not.
    // A missing Architecture leaves the identity ending in a colon.
    if (!status || !status->ends_with(" installed") || !package || package->empty()) {
        return std::nullopt;
    }
    return InstalledProduct{
        .identity = "dpkg:" + std::string(*package) + ":" + std::string(architecture),
        .name = std::string(*package),
        .version = std::string(version),
        .date = unknown_date(),
    };
}

// The text before the `index`th tab (from 0), or nothing when there are fewer tabs.
std::optional<std::string_view> tab_field(std::string_view line, std::size_t index) {
    // Example: for "a\tb\tc", index 1 skips one tab and gives "b", while index 3 finds no third
    // tab and gives nothing. Index 0 always gives a value.
    for (std::size_t skipped = 0; skipped < index; ++skipped) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(tab + 1);
    }
    return line.substr(0, line.find('\t'));
}

} // namespace

snmp::Bytes unknown_date() {
    return {0, 0, 1, 1, 0, 0, 0, 0};
}

snmp::Bytes date_and_time(std::int64_t seconds) {
    if (seconds < 0) {
        return unknown_date();
    }
    const auto date = civil_date(seconds / seconds_per_day);
    if (date.year == 0 || date.year > 65535) {
        return unknown_date();
    }
    const auto of_day = seconds % seconds_per_day;
    const auto year = static_cast<std::uint16_t>(date.year);
    // Example: 86400 seconds is day 1, which gives year octets 7 and 178 (7 * 256 + 178 = 1970),
    // month 1, day 2 and a time of 0. Deci-seconds are 0 and the offset is +0:00 because the time
    // is UTC.
    return {static_cast<std::uint8_t>(year >> 8),
            static_cast<std::uint8_t>(year & 0xFF),
            static_cast<std::uint8_t>(date.month),
            static_cast<std::uint8_t>(date.day),
            static_cast<std::uint8_t>(of_day / 3600),
            static_cast<std::uint8_t>(of_day % 3600 / 60),
            static_cast<std::uint8_t>(of_day % 60),
            0,
            '+',
            0,
            0};
}

std::string label(const InstalledProduct& product) {
    if (trim_unicode(product.version).empty()) {
        return product.name;
    }
    return product.name + " " + product.version;
}

std::vector<InstalledProduct> parse_dpkg_status(std::string_view text) {
    std::vector<InstalledProduct> products;
    for (;;) {
        // Paragraphs are separated by an empty line. The last one needs no separator, because a
        // missing "\n\n" makes the substring run to the end; empty text yields one empty paragraph
        // and no product.
        const auto end = text.find("\n\n");
        if (auto product = parse_dpkg_paragraph(text.substr(0, end))) {
            products.push_back(std::move(*product));
        }
        if (end == std::string_view::npos) {
            return products;
        }
        text.remove_prefix(end + 2);
    }
}

std::optional<InstalledProduct> parse_rpm_line(std::string_view line) {
    // Field 0 always exists, so the dereference cannot fail; a name that is blank after trimming
    // drops the line.
    const auto name = trim_unicode(*tab_field(line, 0));
    if (name.empty()) {
        return std::nullopt;
    }
    const auto version = tab_field(line, 1);
    const auto installed = tab_field(line, 2);
    const auto seconds = installed ? parse_signed(trim_unicode(*installed)) : std::nullopt;
    return InstalledProduct{
        .identity = "rpm:" + std::string(name),
        .name = std::string(name),
        .version = version ? std::string(trim_unicode(*version)) : std::string(),
        .date = seconds ? date_and_time(*seconds) : unknown_date(),
    };
}

std::optional<InstalledProduct> parse_package_line(std::string_view program,
                                                   std::string_view line) {
    line = trim_unicode(line);
    if (line.empty()) {
        return std::nullopt;
    }
    // "name version" (pacman), else "name-version" split at the last "-" (apk), else a name.
    auto split = line.find(' ');
    auto skip = 1;
    // Example: "bash 5.2" splits at the space into bash and "5.2", and "zlib-1.3" splits at the
    // last hyphen into zlib and "1.3". With neither separator, skip 0 leaves the version empty.
    if (split == std::string_view::npos) {
        split = line.rfind('-');
    }
    if (split == std::string_view::npos) {
        split = line.size();
        skip = 0;
    }
    const auto name = line.substr(0, split);
    return InstalledProduct{
        .identity = std::string(program) + ":" + std::string(name),
        .name = std::string(name),
        .version = std::string(line.substr(split + skip)),
        .date = unknown_date(),
    };
}

ManagedResult<std::vector<InstalledProduct>>
normalize_installed_products(std::vector<InstalledProduct> products) {
    // Sorting whole products puts equal identities next to each other, since identity is the first
    // field, with the smallest product of each group first; unique keeps that one.
    std::ranges::sort(products);
    const auto duplicates = std::ranges::unique(products, {}, &InstalledProduct::identity);
    products.erase(duplicates.begin(), duplicates.end());
    if (products.size() > max_rows) {
        return std::unexpected(
            ManagedObjectError::limit_exceeded("hrSWInstalledIndex range is exhausted"));
    }
    std::vector<std::pair<std::string, InstalledProduct>> keyed;
    keyed.reserve(products.size());
    for (auto& product : products) {
        keyed.emplace_back(snmp::lower_ascii(product.name), std::move(product));
    }
    // Identities are unique at this point, so identity settles every tie of the lowercased name.
    std::ranges::stable_sort(keyed, [](const auto& left, const auto& right) {
        return std::tie(left.first, left.second.identity, left.second.version) <
               std::tie(right.first, right.second.identity, right.second.version);
    });
    products.clear();
    for (auto& [key, product] : keyed) {
        products.push_back(std::move(product));
    }
    return products;
}

} // namespace quarvel::agent::software
