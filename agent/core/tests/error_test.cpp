/*
 * Checks the agent error's display texts and how it wraps library errors. One table renders every
 * kind through both message() and the fmt formatter. Another table passes each library error
 * through QUARVEL_TRY inside a function returning Result<void>. It then checks that the converted
 * error keeps its kind, text and payload.
 */
#include <gtest/gtest.h>

#include "agent/core/error.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {
namespace {

struct DisplayCase {
    Error error;
    std::string text;
};

TEST(AgentError, DisplaysEachKindWithItsFixedText) {
    // The Snmp and Mib rows expect the wrapped error's own message because Error adds no prefix to
    // those kinds; the Io rows expect the prefix before the IoError's text.
    const DisplayCase cases[] = {
        {Error::config("port is bad"), "invalid agent configuration: port is bad"},
        {Error::xml("unclosed token at 3:4"),
         "agent configuration XML is invalid: unclosed token at 3:4"},
        {Error::io(IoError::invalid_data("attribute has no value")),
         "agent I/O failed: attribute has no value"},
        {Error::io(IoError::os(std::make_error_code(std::errc::no_such_file_or_directory))),
         "agent I/O failed: No such file or directory"},
        {Error::snmp(snmp::Error::authentication()), snmp::Error::authentication().message()},
        {Error::mib(mib::MibError::symbol_not_found("ifFoo")),
         mib::MibError::symbol_not_found("ifFoo").message()},
        {Error::managed_object(ManagedObjectError::operation_failed()),
         "managed-object operation failed"},
        {Error::notification("closed"), "notification delivery failed: closed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // The fmt formatter must print exactly what message() returns.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(AgentError, KeepsTheWrappedError) {
    auto error = Error::io(IoError::other("configuration update lock is poisoned"));
    ASSERT_NE(error.io_error(), nullptr);
    EXPECT_EQ(error.io_error()->kind(), IoError::Kind::Other);
    EXPECT_EQ(error.snmp_error(), nullptr);
    // Kind numbers are fixed: Config is 0 and Io is 3, so reordering the enum fails this check.
    EXPECT_EQ(static_cast<int>(Error::config("x").kind()), 0);
    EXPECT_EQ(static_cast<int>(error.kind()), 3);
}

// The agent's error that QUARVEL_TRY gives when it passes `error` on from a library's result.
template <typename LibraryError>
Error passed_on(const LibraryError& error) {
    const auto forward = [&]() -> Result<void> {
        // The expected always holds an error, so the macro returns it converted to Error before
        // the lambda's own return.
        QUARVEL_TRY(std::expected<void, LibraryError>(std::unexpected(error)));
        return {};
    };
    // Reading error() is valid only because forward() always fails here.
    return forward().error();
}

struct WrapCase {
    Error passed;
    Error::Kind kind;
    std::string text;
};

TEST(AgentError, WrapsEachLibraryErrorPassedOnUnchanged) {
    const WrapCase cases[] = {
        {passed_on(ManagedObjectError::limit_exceeded("too many rows")), Error::Kind::ManagedObject,
         ManagedObjectError::limit_exceeded("too many rows").to_string()},
        {passed_on(snmp::Error::authentication()), Error::Kind::Snmp,
         snmp::Error::authentication().message()},
        {passed_on(mib::MibError::symbol_not_found("ifFoo")), Error::Kind::Mib,
         mib::MibError::symbol_not_found("ifFoo").message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.passed.kind(), c.kind) << c.text;
        EXPECT_EQ(c.passed.message(), c.text);
    }
    // Beyond the text, the wrapped ManagedObjectError itself must compare equal to the one passed
    // in.
    EXPECT_EQ(*passed_on(ManagedObjectError::operation_failed()).managed_object_error(),
              ManagedObjectError::operation_failed());
}

} // namespace
} // namespace quarvel::agent
