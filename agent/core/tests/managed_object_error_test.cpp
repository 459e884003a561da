/*
 * Checks, one row per kind, the display text each managed-object error renders and the SNMP error
 * status it maps to. The SetFailed row carries its status name and binding index into both.
 */
#include <gtest/gtest.h>

#include "agent/core/managed_object_error.hpp"

namespace quarvel::agent {
namespace {

using snmp::ErrorStatus;

TEST(ManagedObjectError, EveryKindRendersItsTextAndStatus) {
    struct Case {
        ManagedObjectError error;
        std::string_view text;
        ErrorStatus status;
    };
    // Each row uses "x" as its payload, so changing a prefix or which kinds show their text fails
    // here.
    const Case cases[] = {
        {ManagedObjectError::schema("x"), "managed-object schema error: x", ErrorStatus::GenErr},
        {ManagedObjectError::registration_conflict("x"), "managed-object registration conflict: x",
         ErrorStatus::GenErr},
        {ManagedObjectError::invalid_value("x"), "managed-object value is invalid: x",
         ErrorStatus::WrongValue},
        {ManagedObjectError::not_writable(), "managed object is not writable",
         ErrorStatus::NotWritable},
        {ManagedObjectError::resource_unavailable(), "managed-object resource is unavailable",
         ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::operation_failed(), "managed-object operation failed",
         ErrorStatus::GenErr},
        {ManagedObjectError::limit_exceeded("x"), "managed-object limit exceeded: x",
         ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::set_failed("x", ErrorStatus::CommitFailed, 2),
         "managed-object SET failed with commitFailed at variable binding 2: x",
         ErrorStatus::CommitFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        // The text is streamed on failure to name the row whose status differs.
        EXPECT_EQ(c.error.error_status(), c.status) << c.text;
    }
}

} // namespace
} // namespace quarvel::agent
