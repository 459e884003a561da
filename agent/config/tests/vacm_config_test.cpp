/*
 * Tests how VACM settings are read: <view> and <group> elements, and managed vacmViewTreeFamily,
 * vacmSecurityToGroup and vacmAccess rows that must sit inside the managed VACM block. The refusal
 * table pins the exact message for each malformed attribute, including how keywords are trimmed or
 * case-folded before they are quoted. ReadsRowsWithTheirDefaults shows a group element turning
 * into an access row next to managed rows and their defaults. The remaining tests call the helpers
 * directly: parse_view_mask, merge_managed_mappings, validate_vacm_row_keys and the keyword
 * parsers.
 */
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/tests/managed_blocks.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/config/vacm_row_values.hpp"

namespace quarvel::agent::config {
namespace {

// Loads a configuration with default properties and the given elements.
Result<AgentConfig> load_vacm(const std::string& children) {
    // Every case gets an empty properties element, so only the given elements vary.
    return AgentConfig::from_xml_with_base("<SnmpAgent><properties/>" + children + "</SnmpAgent>",
                                           "");
}

// Managed rows inside the managed VACM block, where they belong.
std::string in_vacm(std::string_view rows) {
    return in_block(managed_vacm, rows);
}

struct VacmRefusalCase {
    std::string name;
    std::string children;
    std::string expected;
};

void PrintTo(const VacmRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class VacmRefusal : public testing::TestWithParam<VacmRefusalCase> {};

// The expected text is stored without the common prefix, which is added here.
TEST_P(VacmRefusal, StopsWithItsText) {
    auto vacm = load_vacm(GetParam().children);
    ASSERT_FALSE(vacm);
    EXPECT_EQ(vacm.error().message(), "invalid agent configuration: " + GetParam().expected);
}

// 33 octets, one past the 32-octet limit shared by view names, group views, context prefixes and
// notify views.
const std::string long_name(33, 'n');
// A valid view that other cases use to set up a conflict.
const std::string view_ok = "<view name='all' type='include' subTree='.1'/>";

// The ViewType message keeps the leading space but lowercases the value. <view> accepts both
// subTree and subtree, while managed rows require subtree. DuplicateView shows that '.1' and '1'
// are the same OID and that a different type still conflicts. A multi-octet mask character is
// quoted whole. MappingModelAny refuses 'any' for mappings, although access rows take it.
// AccessDuplicatesGroupRow clashes because snmpv3 and AuthPriv give the same index as the group
// element.
INSTANTIATE_TEST_SUITE_P(
    Elements, VacmRefusal,
    testing::Values(
        VacmRefusalCase{"ViewWithoutName", "<view type='include' subTree='.1'/>",
                        "<view> is missing name"},
        VacmRefusalCase{"ViewNameTooLong",
                        "<view name='" + long_name + "' type='include' subTree='.1'/>",
                        "view name must contain 1 through 32 UTF-8 octets"},
        VacmRefusalCase{"ViewType", "<view name='v' type=' Include' subTree='.1'/>",
                        "invalid view type  include"},
        VacmRefusalCase{"ViewWithoutSubtree", "<view name='v' type='include'/>",
                        "<view> is missing subTree"},
        VacmRefusalCase{"ViewSubtree", "<view name='v' type='include' subtree='1.x'/>",
                        "invalid view subtree: " + snmp::Oid::from_str("1.x").error().message()},
        VacmRefusalCase{"DuplicateView", view_ok + "<view name='all' type='exclude' subtree='1'/>",
                        "duplicate view family all .1"},
        VacmRefusalCase{"MaskCharacter", "<view name='v' type='include' subTree='.1' mask='10x'/>",
                        "view mask contains invalid character x"},
        VacmRefusalCase{"MaskMultiOctetCharacter",
                        "<view name='v' type='include' subTree='.1' mask='1\u00e9'/>",
                        "view mask contains invalid character \u00e9"},
        VacmRefusalCase{"MaskTooLong",
                        "<view name='v' type='include' subTree='.1' mask='" +
                            std::string(129, '1') + "'/>",
                        "view mask cannot exceed 128 significant sub-identifiers"},
        VacmRefusalCase{"GroupLevelDigit", "<group name='g' securityLevel='3'/>",
                        "invalid securityLevel 3"},
        VacmRefusalCase{"GroupWithoutLevel", "<group name='g'/>",
                        "<group> is missing securityLevel"},
        VacmRefusalCase{"GroupMatchCase",
                        "<group name='g' securityLevel='authPriv' match='Exact'/>",
                        "invalid context match Exact"},
        VacmRefusalCase{"GroupReadView",
                        "<group name='g' securityLevel='authPriv' readView='" + long_name + "'/>",
                        "group readView must contain 0 through 32 UTF-8 octets"},
        VacmRefusalCase{"DuplicateGroup",
                        "<group name='g' securityLevel='authPriv'/><group name='g' "
                        "securityLevel='noAuthNoPriv'/>",
                        "duplicate group g"},
        VacmRefusalCase{"MappingModelZero",
                        in_vacm("<vacmSecurityToGroup securityModel='0' securityName='u'/>"),
                        "invalid securityModel 0"},
        VacmRefusalCase{"MappingModelAny",
                        in_vacm("<vacmSecurityToGroup securityModel='Any' securityName='u'/>"),
                        "invalid securityModel any"},
        VacmRefusalCase{"MappingNeedsGroup",
                        in_vacm("<vacmSecurityToGroup securityModel='usm' securityName='u'/>"),
                        "active VACM mapping u requires groupName"},
        VacmRefusalCase{
            "MappingBlankGroup",
            in_vacm("<vacmSecurityToGroup securityModel='usm' securityName='u' groupName=' '/>"),
            "VACM group name must contain 1 through 32 UTF-8 octets"},
        VacmRefusalCase{
            "MappingStatus",
            in_vacm("<vacmSecurityToGroup securityModel='3' securityName='u' groupName='g' "
                    "status='destroy'/>"),
            "managed VACM status must be active, notInService, or notReady, received "
            "destroy"},
        VacmRefusalCase{
            "MappingStorage",
            in_vacm("<vacmSecurityToGroup securityModel='3' securityName='u' groupName='g' "
                    "storageType='Permanent'/>"),
            "managed VACM storageType must be volatile or nonVolatile, received permanent"},
        VacmRefusalCase{"ManagedViewType",
                        in_vacm("<vacmViewTreeFamily viewName='v' subtree='.1' type='Included'/>"),
                        "invalid VACM view type Included"},
        VacmRefusalCase{"ManagedViewSubtreeName",
                        in_vacm("<vacmViewTreeFamily viewName='v' subTree='.1'/>"),
                        "<vacmViewTreeFamily> is missing subtree"},
        VacmRefusalCase{
            "ManagedViewConflict",
            view_ok + in_vacm("<vacmViewTreeFamily viewName='all' subtree='.1' type='exclude'/>"),
            "managed VACM view family conflicts with an existing view family"},
        VacmRefusalCase{"ManagedViewsConflictEachOther",
                        in_vacm("<vacmViewTreeFamily viewName='v' subtree='.1'/>"
                                "<vacmViewTreeFamily viewName='v' subtree='1'/>"),
                        "managed VACM view family conflicts with an existing view family"},
        VacmRefusalCase{"AccessModel",
                        in_vacm("<vacmAccess groupName='g' securityModel='-1' securityLevel='1'/>"),
                        "invalid securityModel -1"},
        VacmRefusalCase{
            "AccessLevel",
            in_vacm("<vacmAccess groupName='g' securityModel='any' securityLevel='4'/>"),
            "invalid securityLevel 4"},
        VacmRefusalCase{"AccessMatch",
                        in_vacm("<vacmAccess groupName='g' securityModel='usm' securityLevel='1' "
                                "contextMatch='Prefix'/>"),
                        "invalid VACM contextMatch Prefix"},
        VacmRefusalCase{"AccessPrefixLength",
                        in_vacm("<vacmAccess groupName='g' contextPrefix='" + long_name +
                                "' securityModel='usm' securityLevel='1'/>"),
                        "VACM context prefix must contain 0 through 32 UTF-8 octets"},
        VacmRefusalCase{"AccessNotifyView",
                        in_vacm("<vacmAccess groupName='g' notifyView='" + long_name +
                                "' securityModel='usm' securityLevel='1'/>"),
                        "notify view must contain 0 through 32 UTF-8 octets"},
        VacmRefusalCase{
            "AccessDuplicatesGroupRow",
            "<group name='g' securityLevel='authPriv' contextPrefix='c'/>" +
                in_vacm("<vacmAccess groupName='g' contextPrefix='c' securityModel='snmpv3' "
                        "securityLevel='AuthPriv'/>"),
            "duplicate vacmAccessTable index"}),
    [](const auto& info) { return info.param.name; });

// The <view> accepts 'Included' even though managed rows refuse that spelling. The mask '1.1:0'
// takes both '.' and ':' as separators and gives three bits. The security model ' USM ' is trimmed
// and read without case.
TEST(VacmConfig, ReadsRowsWithTheirDefaults) {
    auto vacm = load_vacm(
        "<view name='all' type='Included' subtree='.1.3' mask='1.1:0'/>"
        "<group name='g' securityLevel='AuthPriv' match='prefix' readView='all'/>" +
        in_vacm("<vacmViewTreeFamily viewName='all' subtree='.1.4' type='exclude' "
                "storageType='volatile'/>"
                "<vacmSecurityToGroup securityModel=' USM ' securityName='u' groupName=' g '/>"
                "<vacmSecurityToGroup securityModel='7' securityName='x' status='notInService'/>"
                "<vacmAccess groupName='g' securityModel='0' securityLevel='noAuthNoPriv'/>"));
    ASSERT_TRUE(vacm) << vacm.error();
    ASSERT_EQ(vacm->vacm_views.size(), 2u);
    // An element view is permanent, active and marked with true in the last field.
    EXPECT_EQ(vacm->vacm_views[0], (VacmViewConfig{"all",
                                                   snmp::Oid{1, 3},
                                                   {true, true, false},
                                                   true,
                                                   StorageType::permanent,
                                                   RowStatus::active,
                                                   true}));
    // The managed view keeps its given volatile storage; type exclude reads as false, and a
    // missing mask gives an empty mask.
    EXPECT_EQ(vacm->vacm_views[1], (VacmViewConfig{"all",
                                                   snmp::Oid{1, 4},
                                                   {},
                                                   false,
                                                   StorageType::volatile_storage,
                                                   RowStatus::active,
                                                   false}));
    ASSERT_EQ(vacm->vacm_access.size(), 2u);
    // The group element yields model 3, level 3 for AuthPriv and match 2 for prefix, with its
    // readView carried over.
    EXPECT_EQ(vacm->vacm_access[0],
              (VacmAccessConfig{"g", "", "all", "", "", 3, 3, 2, StorageType::permanent,
                                RowStatus::active, true}));
    // Model '0' stays 0 and noAuthNoPriv is level 1. The missing contextMatch defaults to 1, as
    // for an exact match, and managed rows default to non-volatile storage.
    EXPECT_EQ(vacm->vacm_access[1],
              (VacmAccessConfig{"g", "", "", "", "", 0, 1, 1, StorageType::non_volatile,
                                RowStatus::active, false}));
    ASSERT_EQ(vacm->vacm_security_to_group.size(), 2u);
    // groupName ' g ' is trimmed.
    EXPECT_EQ(vacm->vacm_security_to_group[0],
              (VacmSecurityToGroupConfig{"u", "g", 3, StorageType::non_volatile, RowStatus::active,
                                         false}));
    // A notInService mapping may omit groupName; MappingNeedsGroup refuses only an active one.
    // Model 7 is accepted as a plain number.
    EXPECT_EQ(vacm->vacm_security_to_group[1],
              (VacmSecurityToGroupConfig{"x", std::nullopt, 7, StorageType::non_volatile,
                                         RowStatus::not_in_service, false}));
}

TEST(VacmConfig, MaskLimitAndEmptyMask) {
    // 128 is the most sub-identifiers a mask may hold, since 129 is refused.
    EXPECT_EQ(parse_view_mask(std::string(128, '0'))->size(), 128u);
    EXPECT_TRUE(parse_view_mask("")->empty());
}

// A managed mapping replaces an existing one with the same name and model, unless that one is
// permanent.
TEST(VacmConfig, ManagedMappingsMerge) {
    constexpr auto active = RowStatus::active;
    constexpr auto volatile_storage = StorageType::volatile_storage;
    constexpr auto non_volatile = StorageType::non_volatile;
    auto permanent =
        VacmSecurityToGroupConfig{"admin", "g", 3, StorageType::permanent, active, true};
    auto cloned = VacmSecurityToGroupConfig{"clone", "g", 3, non_volatile, active, false};
    std::vector<VacmSecurityToGroupConfig> mappings{permanent, cloned};
    auto replacement = VacmSecurityToGroupConfig{"clone", "h", 3, volatile_storage, active, false};
    auto later = VacmSecurityToGroupConfig{"clone", "i", 3, volatile_storage, active, false};
    // Both rows key on clone/3. The later one wins, and the replaced entry keeps its place, so
    // permanent stays first.
    ASSERT_TRUE(merge_managed_mappings(mappings, {replacement, later}));
    EXPECT_EQ(mappings, (std::vector{permanent, later}));
    auto other_model = VacmSecurityToGroupConfig{"admin", "g", 2, non_volatile, active, false};
    // admin under model 2 is a new key, so it is appended rather than merged.
    ASSERT_TRUE(merge_managed_mappings(mappings, {other_model}));
    EXPECT_EQ(mappings.size(), 3u);
    // admin/3 matches the permanent XML mapping, so the merge fails.
    EXPECT_EQ(merge_managed_mappings(mappings, {{"admin", "x", 3, non_volatile, active, false}})
                  .error()
                  .message(),
              "invalid agent configuration: managed VACM mapping conflicts with a permanent XML "
              "user");
    // Two identical mappings share a table index and are refused by the key check.
    EXPECT_EQ(validate_vacm_row_keys(std::vector{cloned, cloned}, {}).error().message(),
              "invalid agent configuration: duplicate vacmSecurityToGroupTable index");
}

TEST(VacmRowValues, KeywordsAndNumbers) {
    // Keywords are trimmed and read without case, and a leading '+' is accepted.
    EXPECT_EQ(parse_security_model(" SNMPv2c ", false), 2);
    EXPECT_EQ(parse_security_model("+7", false), 7);
    // With the second argument true, both 'ANY' and '0' give 0. Mapping rows still refuse both,
    // while access rows take 0.
    EXPECT_EQ(parse_security_model("ANY", true), 0);
    EXPECT_EQ(parse_security_model("0", true), 0);
    EXPECT_EQ(parse_security_model("x1", true).error().message(),
              "invalid agent configuration: invalid securityModel x1");
    // authNoPriv is 2 on the 1 to 3 level scale used in the access rows above.
    EXPECT_EQ(parse_security_level_value(" authNoPriv "), 2);
    // Storage and row-status keywords are read without case here, but the MappingStorage message
    // quotes the value lowercased.
    EXPECT_EQ(parse_storage_type("NonVolatile"), StorageType::non_volatile);
    EXPECT_EQ(parse_row_status("NOTREADY"), RowStatus::not_ready);
}

} // namespace
} // namespace quarvel::agent::config
