/*
 * Turns a collection of interface samples into the served ifNumber, ifTable and ifXTable
 * instances, plus per-row state carried into the next build. Each table's readable columns are
 * matched by lower-cased name to a rule that computes the cell from the sample and its row state,
 * and a readable column without a rule fails the build. build_snapshot drops rows whose index is
 * below 1, refuses duplicates, sorts by index and derives each row's time stamps from the previous
 * row states. It then writes all cells into one writer. The returned row_states are meant as the
 * `previous` argument of the next build.
 */
#include "agent/network/interfaces/interface_snapshot.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "agent/framework/table/table_rows.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {
namespace {

using snmp::Value;

// The value of one column for one row.
using ColumnValue = Value (*)(const InterfaceSample&, const InterfaceRowState&);

// The name is matched against the schema column's name after lower_ascii, so it must itself be
// lower-case.
struct ColumnRule {
    std::string_view name; // lower-case
    ColumnValue value;
};

// DisplayString texts: host octets rendered as UTF-8, at most 255 octets.
constexpr std::size_t display_limit = 255;

// Keeps the low 32 bits, so the value wraps as a Counter32 does: 4294967301 (2^32 + 5) gives 5.
Value counter32(std::uint64_t counter) {
    return Value::counter32(static_cast<std::uint32_t>(counter));
}

// Saturates rather than wraps: a 10000000000 bit/s speed gives 4294967295.
Value gauge32(std::uint64_t value) {
    return Value::gauge32(static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX)));
}

// Octets that are not valid UTF-8 are replaced first, then the text is cut to 255 octets on a
// character boundary.
Value display_text(std::string_view octets) {
    const auto text = snmp::to_utf8_lossy(octets);
    return Value::octet_string(snmp::truncate_utf8(text, display_limit));
}

// Clamps at UINT64_MAX instead of wrapping; the test is written so a + b is never computed when it
// would overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Floors at 0, so a packet count below the non-unicast count gives 0 rather than a huge wrapped
// value.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::uint64_t in_non_unicast(const InterfaceSample& s) {
    return saturating_add(s.in_multicast, s.in_broadcast);
}
std::uint64_t out_non_unicast(const InterfaceSample& s) {
    return saturating_add(s.out_multicast, s.out_broadcast);
}

Value truth(bool value) {
    return Value::integer(value ? 1 : 2);
}

// Rounds to the nearest million: 1500000 gives 2, 1499999 gives 1. The saturating add keeps speeds
// near UINT64_MAX from wrapping to a small result.
std::uint64_t high_speed(std::uint64_t speed) {
    return saturating_add(speed, 500'000) / 1'000'000;
}

using Sample = InterfaceSample;
using State = InterfaceRowState;

// Looked up by name, so the order here does not matter; cells follow the schema's column order.
constexpr std::array if_table_rules{
    ColumnRule{"ifindex",
               [](const Sample& s, const State&) {
                   // build_snapshot keeps only rows whose index is at least 1 as int32, so this
                   // cast is always positive.
                   return Value::integer(static_cast<std::int32_t>(s.if_index));
               }},
    ColumnRule{"ifdescr",
               [](const Sample& s, const State&) {
                   return display_text(s.descr);
               }},
    ColumnRule{"iftype",
               [](const Sample& s, const State&) {
                   return Value::integer(s.if_type);
               }},
    ColumnRule{"ifmtu",
               [](const Sample& s, const State&) {
                   // MTU above INT32_MAX is clamped so it fits the INTEGER column.
                   return Value::integer(
                       static_cast<std::int32_t>(std::min<std::uint32_t>(s.mtu, INT32_MAX)));
               }},
    ColumnRule{"ifspeed",
               [](const Sample& s, const State&) {
                   return gauge32(s.speed);
               }},
    ColumnRule{"ifphysaddress",
               [](const Sample& s, const State&) {
                   return Value::octet_string(s.physical_address);
               }},
    ColumnRule{"ifadminstatus",
               [](const Sample& s, const State&) {
                   // An admin status outside 1 to 3 is served as 2.
                   const bool known = s.admin_status >= 1 && s.admin_status <= 3;
                   return Value::integer(known ? s.admin_status : 2);
               }},
    ColumnRule{"ifoperstatus",
               [](const Sample& s, const State&) {
                   // Only up (1) and testing (3) pass through; every other status, such as dormant
                   // or lowerLayerDown, is served as 2.
                   const bool kept = s.oper_status == 1 || s.oper_status == 3;
                   return Value::integer(kept ? s.oper_status : 2);
               }},
    ColumnRule{"iflastchange",
               [](const Sample&, const State& r) {
                   return Value::time_ticks(r.last_change);
               }},
    ColumnRule{"ifinoctets",
               [](const Sample& s, const State&) {
                   return counter32(s.in_octets);
               }},
    ColumnRule{"ifinucastpkts",
               [](const Sample& s, const State&) {
                   // Unicast is total packets minus multicast and broadcast, floored at 0, then
                   // wrapped to 32 bits: 10 packets, 3 multicast and 0 broadcast give 7.
                   return counter32(saturating_sub(s.in_packets, in_non_unicast(s)));
               }},
    ColumnRule{"ifinnucastpkts",
               [](const Sample& s, const State&) {
                   return counter32(in_non_unicast(s));
               }},
    ColumnRule{"ifindiscards",
               [](const Sample&, const State&) {
                   // Discards, unknown protocols, output queue length and ifSpecific are constants
                   // here, not read from the sample.
                   return counter32(0);
               }},
    ColumnRule{"ifinerrors",
               [](const Sample& s, const State&) {
                   return counter32(s.in_errors);
               }},
    ColumnRule{"ifinunknownprotos",
               [](const Sample&, const State&) {
                   return counter32(0);
               }},
    ColumnRule{"ifoutoctets",
               [](const Sample& s, const State&) {
                   return counter32(s.out_octets);
               }},
    ColumnRule{"ifoutucastpkts",
               [](const Sample& s, const State&) {
                   return counter32(saturating_sub(s.out_packets, out_non_unicast(s)));
               }},
    ColumnRule{"ifoutnucastpkts",
               [](const Sample& s, const State&) {
                   return counter32(out_non_unicast(s));
               }},
    ColumnRule{"ifoutdiscards",
               [](const Sample&, const State&) {
                   return counter32(0);
               }},
    ColumnRule{"ifouterrors",
               [](const Sample& s, const State&) {
                   return counter32(s.out_errors);
               }},
    ColumnRule{"ifoutqlen",
               [](const Sample&, const State&) {
                   return Value::gauge32(0);
               }},
    ColumnRule{"ifspecific",
               [](const Sample&, const State&) {
                   return Value::object_identifier({0, 0});
               }},
};

constexpr std::array if_x_table_rules{
    ColumnRule{"ifname",
               [](const Sample& s, const State&) {
                   return display_text(s.name);
               }},
    ColumnRule{"ifinmulticastpkts",
               [](const Sample& s, const State&) {
                   return counter32(s.in_multicast);
               }},
    ColumnRule{"ifinbroadcastpkts",
               [](const Sample& s, const State&) {
                   return counter32(s.in_broadcast);
               }},
    ColumnRule{"ifoutmulticastpkts",
               [](const Sample& s, const State&) {
                   return counter32(s.out_multicast);
               }},
    ColumnRule{"ifoutbroadcastpkts",
               [](const Sample& s, const State&) {
                   return counter32(s.out_broadcast);
               }},
    ColumnRule{"ifhcinoctets",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.in_octets);
               }},
    ColumnRule{"ifhcinucastpkts",
               [](const Sample& s, const State&) {
                   // The 64-bit form subtracts multicast and broadcast in turn, each floored at 0,
                   // and does not wrap.
                   return Value::counter64(saturating_sub(
                       saturating_sub(s.in_packets, s.in_multicast), s.in_broadcast));
               }},
    ColumnRule{"ifhcinmulticastpkts",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.in_multicast);
               }},
    ColumnRule{"ifhcinbroadcastpkts",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.in_broadcast);
               }},
    ColumnRule{"ifhcoutoctets",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.out_octets);
               }},
    ColumnRule{"ifhcoutucastpkts",
               [](const Sample& s, const State&) {
                   return Value::counter64(saturating_sub(
                       saturating_sub(s.out_packets, s.out_multicast), s.out_broadcast));
               }},
    ColumnRule{"ifhcoutmulticastpkts",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.out_multicast);
               }},
    ColumnRule{"ifhcoutbroadcastpkts",
               [](const Sample& s, const State&) {
                   return Value::counter64(s.out_broadcast);
               }},
    ColumnRule{"iflinkupdowntrapenable",
               [](const Sample&, const State&) {
                   // Always reported as disabled (2).
                   return Value::integer(2);
               }},
    ColumnRule{"ifhighspeed",
               [](const Sample& s, const State&) {
                   return gauge32(high_speed(s.speed));
               }},
    ColumnRule{"ifpromiscuousmode",
               [](const Sample& s, const State&) {
                   return truth(s.promiscuous);
               }},
    ColumnRule{"ifconnectorpresent",
               [](const Sample& s, const State&) {
                   return truth(s.connector_present);
               }},
    ColumnRule{"ifalias",
               [](const Sample&, const State&) {
                   // ifAlias is always empty.
                   return Value::octet_string("");
               }},
    ColumnRule{"ifcounterdiscontinuitytime",
               [](const Sample&, const State& r) {
                   return Value::time_ticks(r.discontinuity_time);
               }},
};

// One table's readable columns bound to their rules and to the layout.
struct BoundTable {
    // One value function per readable column, in the order of the column OIDs given to
    // TableRows::bind.
    std::vector<ColumnValue> values;
    // Optional only so it can be filled after binding succeeds; write() assumes it is set.
    std::optional<TableRows> rows;

    // Each row's cells in OID order, rows in index order.
    void write(SnapshotTable::Writer& out, std::span<const InterfaceSample> samples,
               std::span<const InterfaceRowState> states) {
        // The cell buffer is reused for every row; each row is keyed by the single index suffix
        // if_index.
        std::vector<Value> cells(values.size());
        for (std::size_t row = 0; row < samples.size(); ++row) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                cells[i] = values[i](samples[row], states[row]);
            }
            const std::uint32_t suffix[] = {samples[row].if_index};
            rows->add(out, suffix, std::span(cells));
        }
    }
};

// Binds every readable column of a table to its rule; a readable column without one fails.
template <std::size_t N>
ManagedResult<BoundTable>
bind_columns(const InstanceLayout& layout, std::span<const table::TableColumn> columns,
             const std::array<ColumnRule, N>& rules, std::string_view missing_text) {
    // Columns that are not readable get neither a rule nor an OID, so values and oids stay in
    // step.
    BoundTable out;
    std::vector<snmp::Oid> oids;
    for (const auto& column : columns) {
        if (!column.readable) {
            continue;
        }
        const auto name = snmp::lower_ascii(column.name);
        const auto rule = std::ranges::find(rules, name, &ColumnRule::name);
        if (rule == rules.end()) {
            return std::unexpected(
                ManagedObjectError::schema(fmt::format("{} {}", missing_text, column.name)));
        }
        out.values.push_back(rule->value);
        oids.push_back(column.oid);
    }
    // Binding the collected OIDs to the layout can fail; the error is returned unchanged.
    QUARVEL_TRY_ASSIGN(auto rows, TableRows::bind(layout, oids));
    out.rows.emplace(std::move(rows));
    return out;
}

// The order of these ten counters must match between states, since row_state compares them element
// by element.
InterfaceCounters counters_of(const InterfaceSample& s) {
    return {s.in_octets,  s.in_packets,  s.in_multicast,  s.in_broadcast,  s.in_errors,
            s.out_octets, s.out_packets, s.out_multicast, s.out_broadcast, s.out_errors};
}

// The row state of `sample` at `now`, carrying the time stamps of `previous` while nothing
// changed.
InterfaceRowState row_state(const InterfaceSample& sample, const InterfaceRowStates* previous,
                            std::uint32_t now) {
    // Without a previous build the time stamps keep InterfaceRowState's defaults.
    InterfaceRowState state{
        .identity = {sample.name, sample.physical_address},
        .oper_status = sample.oper_status,
        .counters = counters_of(sample),
    };
    if (previous == nullptr) {
        return state;
    }
    // With a previous build, a new row or one whose name or physical address changed at the same
    // index is stamped `now` for both.
    state.last_change = now;
    state.discontinuity_time = now;
    const auto found = previous->find(sample.if_index);
    if (found == previous->end() || found->second.identity != state.identity) {
        return state;
    }
    const auto& before = found->second;
    // ifLastChange is carried over only while the oper status is unchanged.
    if (before.oper_status == state.oper_status) {
        state.last_change = before.last_change;
    }
    // The discontinuity time is carried over only if every counter is at least its previous value.
    // Any decrease, such as a reset from 1000 to 5, stamps `now`.
    if (std::ranges::equal(state.counters, before.counters, std::ranges::greater_equal{})) {
        state.discontinuity_time = before.discontinuity_time;
    }
    return state;
}

} // namespace

ManagedResult<InterfaceSnapshot> build_snapshot(const snmp::Oid& if_number_oid,
                                                const InterfaceColumns& columns,
                                                std::vector<InterfaceSample> samples,
                                                const InterfaceRowStates* previous,
                                                std::uint32_t now) {
    std::vector<InterfaceSample> kept;
    kept.reserve(samples.size());
    std::unordered_set<std::uint32_t> indexes;
    for (auto& sample : samples) {
        // Index 0 is dropped. So is any index above INT32_MAX, which turns negative in the cast:
        // 2147483648 becomes -2147483648.
        if (static_cast<std::int32_t>(sample.if_index) < 1) {
            continue;
        }
        // A repeated index fails the whole build rather than dropping one row.
        if (!indexes.insert(sample.if_index).second) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("duplicate host interface index {}", sample.if_index)));
        }
        kept.push_back(std::move(sample));
    }
    // The row count is served as ifNumber, an INTEGER, so it must fit in int32.
    if (kept.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::unexpected(
            ManagedObjectError::limit_exceeded("interface row count exceeds INTEGER range"));
    }
    // Sorting by index puts rows in the order the writer needs and pairs states[row] with
    // kept[row] below.
    std::ranges::sort(kept, {}, &InterfaceSample::if_index);

    const auto& layout = *columns.layout;
    QUARVEL_TRY_ASSIGN(auto if_table, bind_columns(layout, columns.if_table, if_table_rules,
                                                   "unsupported RFC1213 interface column"));
    QUARVEL_TRY_ASSIGN(auto if_x_table,
                       bind_columns(layout, columns.if_x_table, if_x_table_rules,
                                    "unsupported IF-MIB interface extension column"));
    // The claim is looked up by the parent of the given OID; the instance is then added under it
    // with suffix 0.
    QUARVEL_TRY_ASSIGN(const auto if_number, scalar_claim(layout, if_number_oid.parent().value()));

    std::vector<InterfaceRowState> states;
    states.reserve(kept.size());
    for (const auto& sample : kept) {
        states.push_back(row_state(sample, previous, now));
    }

    // Rows in index order: the writer has nothing to sort.
    SnapshotTable::Writer values(columns.layout);
    const std::uint32_t scalar[] = {0};
    // ifNumber counts only the kept rows, after invalid indexes were dropped.
    values.add(if_number, scalar, Value::integer(static_cast<std::int32_t>(kept.size())));
    if_table.write(values, kept, states);
    if_x_table.write(values, kept, states);

    InterfaceSnapshot snapshot;
    // Building the writer can fail; the error is returned and no row states are produced.
    QUARVEL_TRY_ASSIGN(snapshot.values, std::move(values).build());
    for (std::size_t row = 0; row < kept.size(); ++row) {
        // Indexes ascend, so each insert hints at the end and appends.
        snapshot.row_states.emplace_hint(snapshot.row_states.end(), kept[row].if_index,
                                         std::move(states[row]));
    }
    return snapshot;
}

} // namespace quarvel::agent::interfaces
