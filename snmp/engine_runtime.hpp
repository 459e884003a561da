#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "snmp/error.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp {

// Where the engine takes its time and randomness from. The system seam reads the monotonic clock
// and getrandom(2); tests substitute both to place engine time where they need it.
struct EngineSeam {
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<Result<std::uint64_t>()> random;

    static EngineSeam system();
};

// Eight random octets from getrandom(2).
Result<std::uint64_t> system_random_u64();

// The agent's authoritative SNMP engine: ID, boots, time since creation and the privacy salt
// counter. One per agent, shared by every request.
class AuthoritativeEngineRuntime {
public:
    static constexpr std::uint32_t max_engine_value = 2147483647;

    // Takes the creation instant, checks the engine ID (5 to 32 octets) and boots, then draws the
    // salt counter's random start.
    static Result<std::shared_ptr<AuthoritativeEngineRuntime>>
    create(Bytes engine_id, std::uint32_t engine_boots, EngineSeam seam = EngineSeam::system());

    const Bytes& engine_id() const { return engine_id_; }
    std::uint32_t engine_boots() const { return engine_boots_; }
    // Whole seconds since creation, capped at 2147483647.
    std::uint32_t engine_time() const;
    // The counter's value before advancing it by one (wrapping at 2^64).
    std::uint64_t next_salt() { return salt_.fetch_add(1, std::memory_order_seq_cst); }

    AuthoritativeEngineRuntime(Bytes engine_id, std::uint32_t engine_boots,
                               std::chrono::steady_clock::time_point created, EngineSeam seam,
                               std::uint64_t salt_start);

private:
    Bytes engine_id_;
    std::uint32_t engine_boots_;
    std::chrono::steady_clock::time_point created_;
    EngineSeam seam_;
    std::atomic<std::uint64_t> salt_;
};

} // namespace quarvel::snmp
