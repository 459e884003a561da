/*
 * Tests the agent's authorization gate and the request context it derives from a decoded request.
 * Helpers build community requests (v1, v2c) or USM requests (v3), and configs holding read and
 * write community lists. `authorize` turns each request into a RequestContext with a fixed peer
 * and passes it to `authorized` together with an optional user access policy. FakeUserAccess
 * stands in for the user store. Its decisions log every `admits` call and answer with one shared
 * `allow` flag, so a test can check both the verdict and whether, and with which arguments, the
 * store was consulted.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/request/authorization.hpp"

namespace quarvel::agent::request {
namespace {

using snmp::PduType;
using snmp::SecretBytes;
using snmp::SnmpVersion;

// Sets only the PDU type, version and community, so every other PDU field keeps its default.
snmp::AgentRequest community_request(SnmpVersion version, PduType type, std::string_view text) {
    snmp::AgentRequest request;
    request.pdu.pdu_type = type;
    request.version = version;
    request.security = snmp::CommunitySecurity{SecretBytes::from_text(text)};
    return request;
}

// The second UsmSecurity field is the same fixed four-byte value in every test. The context name
// is copied byte for byte from the string, and the level defaults to AuthPriv.
snmp::AgentRequest usm_request(PduType type, std::string user, std::string context,
                               snmp::SecurityLevel level = snmp::SecurityLevel::AuthPriv) {
    snmp::AgentRequest request;
    request.pdu.pdu_type = type;
    request.version = SnmpVersion::V3;
    request.security = snmp::UsmSecurity{
        std::move(user), {0x80, 0, 0, 1}, {context.begin(), context.end()}, level};
    return request;
}

// Fills the read and write lists in the given order. Every other field, including version and
// vacm_enabled, keeps its AgentConfig default.
config::AgentConfig communities(std::vector<std::string_view> read,
                                std::vector<std::string_view> write) {
    config::AgentConfig config;
    for (auto text : read) {
        config.read_communities.push_back(SecretBytes::from_text(text));
    }
    for (auto text : write) {
        config.write_communities.push_back(SecretBytes::from_text(text));
    }
    return config;
}

// The user store's rules in miniature: records the user, context and access kind of every
// request it is asked to admit, and admits with `allow`.
struct FakeUserAccess final : AccessPolicy {
    bool allow = false;
    // Mutable because `admits` is const and reaches the store through a const reference. Each
    // entry holds the security name, the context name as text, and the access kind.
    mutable std::vector<std::tuple<std::string, std::string, AccessKind>> calls;

    // Each decision keeps a reference back to this store, so the store must outlive every decision
    // it hands out.
    std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const override {
        return std::make_shared<Decision>(*this, context);
    }

    struct Decision final : AccessDecision {
        Decision(const FakeUserAccess& owner, const RequestContext& context)
            : owner(owner), context(context) {}
        // Refuses every OID. These tests only exercise the admit check, never per-object access.
        bool allows(const snmp::Oid&, AccessKind) const override { return false; }
        bool admits(AccessKind kind) const override {
            owner.calls.emplace_back(
                context.security_name.value_or(""),
                std::string(context.context_name.begin(), context.context_name.end()), kind);
            return owner.allow;
        }
        const FakeUserAccess& owner;
        RequestContext context;
    };
};

// Every request comes from the same peer. Dereferencing the optional assumes the address text
// parses.
bool authorize(const config::AgentConfig& config, const AccessPolicy* user_access,
               const snmp::AgentRequest& request) {
    const auto peer = *SocketAddress::from_ip_text("192.0.2.9", 5161);
    return authorized(config, user_access, request, request_context(request, peer));
}

// A configured version serves requests at or below it. For example, a V2c config serves V1 and V2c
// but refuses V3. The store allows everything, so only the version gate can refuse.
TEST(Authorization, VersionGateServesUpToTheConfiguredVersion) {
    struct Case {
        SnmpVersion configured;
        SnmpVersion request;
        bool served;
    };
    const Case cases[] = {
        {SnmpVersion::V1, SnmpVersion::V1, true},   {SnmpVersion::V1, SnmpVersion::V2c, false},
        {SnmpVersion::V1, SnmpVersion::V3, false},  {SnmpVersion::V2c, SnmpVersion::V1, true},
        {SnmpVersion::V2c, SnmpVersion::V2c, true}, {SnmpVersion::V2c, SnmpVersion::V3, false},
        {SnmpVersion::V3, SnmpVersion::V1, true},   {SnmpVersion::V3, SnmpVersion::V2c, true},
        {SnmpVersion::V3, SnmpVersion::V3, true},
    };
    FakeUserAccess store;
    store.allow = true;
    for (const auto& c : cases) {
        // "public" is in the read list, so v1 and v2c Get requests pass the community check and
        // only the version decides.
        auto config = communities({"public"}, {});
        config.version = c.configured;
        const auto request = c.request == SnmpVersion::V3
                                 ? usm_request(PduType::Get, "alice", "")
                                 : community_request(c.request, PduType::Get, "public");
        EXPECT_EQ(authorize(config, &store, request), c.served)
            << static_cast<int>(c.configured) << " " << static_cast<int>(c.request);
    }
}

// Read PDUs (Get, GetNext, GetBulk, and also Inform) need an entry in the read list, and Set needs
// one in the write list. "both" sits in both lists. Matching is exact bytes, so a different case,
// a trailing space, a prefix or an empty string all refuse. The null policy shows that community
// requests never need the user store.
TEST(Authorization, CommunityListsAreExactBytesPerAccessKind) {
    const auto config = communities({"public", "both"}, {"private", "both"});
    struct Case {
        PduType type;
        std::string_view community;
        bool served;
    };
    const Case cases[] = {
        {PduType::Get, "public", true},     {PduType::GetNext, "public", true},
        {PduType::GetBulk, "public", true}, {PduType::Set, "public", false},
        {PduType::Get, "private", false},   {PduType::Set, "private", true},
        {PduType::Get, "both", true},       {PduType::Set, "both", true},
        {PduType::Get, "Public", false},    {PduType::Get, "public ", false},
        {PduType::Get, "publi", false},     {PduType::Get, "", false},
        {PduType::Inform, "public", true},  {PduType::Inform, "private", false},
    };
    for (const auto& c : cases) {
        // Each row must hold for both community versions.
        for (auto version : {SnmpVersion::V1, SnmpVersion::V2c}) {
            EXPECT_EQ(authorize(config, nullptr, community_request(version, c.type, c.community)),
                      c.served)
                << snmp::pdu_type_name(c.type) << " '" << c.community << "'";
        }
    }
}

TEST(Authorization, EmptyListRefusesAndEmptyCommunityMatchesOnlyAnEmptyEntry) {
    // An empty read list refuses reads, even with a community that the write list accepts.
    const auto none = communities({}, {"private"});
    for (auto type : {PduType::Get, PduType::GetNext, PduType::GetBulk}) {
        EXPECT_FALSE(
            authorize(none, nullptr, community_request(SnmpVersion::V2c, type, "private")));
        EXPECT_FALSE(authorize(none, nullptr, community_request(SnmpVersion::V2c, type, "")));
    }
    // An empty community matches only when a list holds an empty entry.
    const auto empty_entry = communities({"", "public"}, {});
    EXPECT_TRUE(
        authorize(empty_entry, nullptr, community_request(SnmpVersion::V1, PduType::Get, "")));
}

// Relies on the default AgentConfig serving V3 with VACM on. The request is then authorized
// without the store being asked, even though the store would refuse.
TEST(Authorization, Snmpv3WithVacmIsAuthorizedWithoutAskingTheUserStore) {
    config::AgentConfig config;
    FakeUserAccess store;
    store.allow = false;
    EXPECT_TRUE(authorize(config, &store, usm_request(PduType::Set, "bob", "ctx")));
    EXPECT_TRUE(store.calls.empty());
}

// With VACM off, the store decides. Get asks for Read, Set asks for Write, and the store's answer
// is the verdict.
TEST(Authorization, Snmpv3WithoutVacmAsksTheUserStoreForTheAccessKind) {
    config::AgentConfig config;
    config.vacm_enabled = false;
    FakeUserAccess store;
    store.allow = true;
    EXPECT_TRUE(authorize(config, &store, usm_request(PduType::Get, "bob", "ctx")));
    store.allow = false;
    EXPECT_FALSE(authorize(config, &store, usm_request(PduType::Set, "bob", "ctx")));
    const std::vector<std::tuple<std::string, std::string, AccessKind>> expected = {
        {"bob", "ctx", AccessKind::Read}, {"bob", "ctx", AccessKind::Write}};
    EXPECT_EQ(store.calls, expected);
    // Without a policy there is nothing to ask, so a v3 request is refused.
    EXPECT_FALSE(authorize(config, nullptr, usm_request(PduType::Get, "bob", "ctx")));
}

// Community requests carry an empty context name, no security name and NoAuthNoPriv. Their
// security model is 1 for V1 and 2 for V2c, while USM requests use model 3 and their own user,
// context and level. is_set is true only for Set.
TEST(RequestContext, CommunityAndUsmRequests) {
    const auto peer = *SocketAddress::from_ip_text("192.0.2.9", 5161);
    struct Case {
        snmp::AgentRequest request;
        std::string context_name;
        std::optional<std::string> security_name;
        SnmpVersion version;
        std::uint32_t model;
        snmp::SecurityLevel level;
        bool is_set;
    };
    const Case cases[] = {
        {community_request(SnmpVersion::V1, PduType::Set, "private"), "", std::nullopt,
         SnmpVersion::V1, 1, snmp::SecurityLevel::NoAuthNoPriv, true},
        {community_request(SnmpVersion::V2c, PduType::Get, "public"), "", std::nullopt,
         SnmpVersion::V2c, 2, snmp::SecurityLevel::NoAuthNoPriv, false},
        {usm_request(PduType::GetBulk, "alice", "blue"), "blue", "alice", SnmpVersion::V3, 3,
         snmp::SecurityLevel::AuthPriv, false},
        {usm_request(PduType::Set, "carol", "", snmp::SecurityLevel::AuthNoPriv), "", "carol",
         SnmpVersion::V3, 3, snmp::SecurityLevel::AuthNoPriv, true},
    };
    for (const auto& c : cases) {
        const auto context = request_context(c.request, peer);
        EXPECT_EQ(std::string(context.context_name.begin(), context.context_name.end()),
                  c.context_name);
        EXPECT_EQ(context.security_name, c.security_name);
        EXPECT_EQ(context.peer, peer);
        EXPECT_EQ(context.version, c.version);
        EXPECT_EQ(context.security_model, c.model);
        EXPECT_EQ(context.security_level, c.level);
        EXPECT_EQ(context.is_set, c.is_set);
    }
}

} // namespace
} // namespace quarvel::agent::request
