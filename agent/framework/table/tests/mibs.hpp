/*
 * Compiles a MIB registry for tests from the agent's built-in modules plus TEST-MIB. TEST-MIB's
 * tables and scalars cover table-code corners: goodTable has IMPLIED on its last index and columns
 * declared out of OID order, and badTable puts IMPLIED first. augTable AUGMENTS goodEntry, and
 * cycATable and cycBTable augment each other. testScalar is a plain scalar, and hiddenScalar is
 * accessible-for-notify and sits under a group. Tests read the registry through loaded_mibs(),
 * which compiles it only once.
 */
#pragma once

#include <gtest/gtest.h>

#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::testing {

// Tables and scalars for the corners the built-in modules do not have.
inline constexpr std::string_view test_mib = R"(
TEST-MIB DEFINITIONS ::= BEGIN
IMPORTS
    enterprises, OBJECT-TYPE, Integer32 FROM SNMPv2-SMI
    DisplayString FROM SNMPv2-TC
    ifIndex FROM IF-MIB;

testRoot OBJECT IDENTIFIER ::= { enterprises 99999 }

goodTable OBJECT-TYPE
    SYNTAX SEQUENCE OF GoodEntry MAX-ACCESS not-accessible STATUS current
    ::= { testRoot 1 }
goodEntry OBJECT-TYPE
    SYNTAX GoodEntry MAX-ACCESS not-accessible STATUS current
    INDEX { goodA, IMPLIED goodB }
    ::= { goodTable 1 }
GoodEntry ::= SEQUENCE { goodA Integer32, goodB DisplayString, goodValue Integer32,
                         goodNote DisplayString }
goodA OBJECT-TYPE
    SYNTAX Integer32 (1..100) MAX-ACCESS not-accessible STATUS current
    ::= { goodEntry 1 }
goodB OBJECT-TYPE
    SYNTAX DisplayString MAX-ACCESS not-accessible STATUS current
    ::= { goodEntry 2 }
goodNote OBJECT-TYPE
    SYNTAX DisplayString MAX-ACCESS read-create STATUS current
    ::= { goodEntry 4 }
goodValue OBJECT-TYPE
    SYNTAX Integer32 (0..10) MAX-ACCESS read-write STATUS current
    ::= { goodEntry 3 }

badTable OBJECT-TYPE
    SYNTAX SEQUENCE OF BadEntry MAX-ACCESS not-accessible STATUS current
    ::= { testRoot 2 }
badEntry OBJECT-TYPE
    SYNTAX BadEntry MAX-ACCESS not-accessible STATUS current
    INDEX { IMPLIED badA, badB }
    ::= { badTable 1 }
BadEntry ::= SEQUENCE { badA DisplayString, badB Integer32 }
badA OBJECT-TYPE
    SYNTAX DisplayString MAX-ACCESS not-accessible STATUS current
    ::= { badEntry 1 }
badB OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS read-only STATUS current
    ::= { badEntry 2 }

augTable OBJECT-TYPE
    SYNTAX SEQUENCE OF AugEntry MAX-ACCESS not-accessible STATUS current
    ::= { testRoot 3 }
augEntry OBJECT-TYPE
    SYNTAX AugEntry MAX-ACCESS not-accessible STATUS current
    AUGMENTS { goodEntry }
    ::= { augTable 1 }
AugEntry ::= SEQUENCE { augColumn Integer32 }
augColumn OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS read-only STATUS current
    ::= { augEntry 1 }

cycATable OBJECT-TYPE
    SYNTAX SEQUENCE OF CycAEntry MAX-ACCESS not-accessible STATUS current
    ::= { testRoot 4 }
cycAEntry OBJECT-TYPE
    SYNTAX CycAEntry MAX-ACCESS not-accessible STATUS current
    AUGMENTS { cycBEntry }
    ::= { cycATable 1 }
CycAEntry ::= SEQUENCE { cycAColumn Integer32 }
cycAColumn OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS read-only STATUS current
    ::= { cycAEntry 1 }
cycBTable OBJECT-TYPE
    SYNTAX SEQUENCE OF CycBEntry MAX-ACCESS not-accessible STATUS current
    ::= { testRoot 5 }
cycBEntry OBJECT-TYPE
    SYNTAX CycBEntry MAX-ACCESS not-accessible STATUS current
    AUGMENTS { cycAEntry }
    ::= { cycBTable 1 }
CycBEntry ::= SEQUENCE { cycBColumn Integer32 }
cycBColumn OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS read-only STATUS current
    ::= { cycBEntry 1 }

testScalar OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS read-write STATUS current
    ::= { testRoot 10 }
hiddenGroup OBJECT IDENTIFIER ::= { testRoot 20 }
hiddenScalar OBJECT-TYPE
    SYNTAX Integer32 MAX-ACCESS accessible-for-notify STATUS current
    ::= { hiddenGroup 1 }
END
)";

// The agent's built-in MIB modules plus TEST-MIB, freshly compiled.
inline mib::MibRegistry load_mibs() {
    mib::MibRegistry out;
    // Each built-in text is loaded with its own options. A failed load is reported with the module
    // name, but loading goes on, so tests then see a partial registry.
    for (const auto& text : mib::builtin_texts()) {
        EXPECT_TRUE(out.load_bytes(text.label, text.text, text.options())) << text.module;
    }
    // TEST-MIB is loaded last, under the label "test" and with its own options; it imports from
    // SNMPv2-SMI, SNMPv2-TC and IF-MIB.
    EXPECT_TRUE(out.load_bytes("test", test_mib, {.strict = 1, .map_types = 1, .depth = 2}));
    return out;
}

// The same, compiled once per test binary, for read-only use.
inline const mib::MibRegistry& loaded_mibs() {
    // The function-local static is initialised once, on the first call, thread-safely as the
    // language requires. Any EXPECT failure inside load_mibs() is therefore reported against
    // whichever test calls first. Returning a const reference keeps tests from changing what later
    // tests read.
    static const mib::MibRegistry registry = load_mibs();
    return registry;
}

} // namespace quarvel::agent::testing
