/*
 * Builds the agent's authoritative engine state and supplies its production clock and random
 * source. create() reads the seam's clock before anything else, so engine time counts from before
 * validation and the salt draw. It then rejects a bad engine ID or boots value and builds the
 * runtime with a random salt start. engine_time() later reads the same seam clock and measures
 * from that stored instant.
 */
#include "snmp/engine_runtime.hpp"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <system_error>

#include "support/expected.hpp"

namespace quarvel::snmp {

EngineSeam EngineSeam::system() {
    // The clock lambda wraps steady_clock so the seam holds a plain callable, and random points at
    // the free function below.
    return EngineSeam{[] { return std::chrono::steady_clock::now(); }, system_random_u64};
}

Result<std::uint64_t> system_random_u64() {
    std::uint64_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    // getrandom may return fewer octets than asked, so the loop keeps filling from `filled` until
    // all eight are set; EINTR retries without advancing.
    while (filled < sizeof value) {
        const ssize_t got = getrandom(out + filled, sizeof value - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(
                Error::config("cannot draw the random privacy salt start: " +
                              std::error_code(errno, std::system_category()).message()));
        }
        filled += static_cast<std::size_t>(got);
    }
    return value;
}

Result<std::shared_ptr<AuthoritativeEngineRuntime>>
AuthoritativeEngineRuntime::create(Bytes engine_id, std::uint32_t engine_boots, EngineSeam seam) {
    const auto created = seam.clock();
    if (engine_id.size() < 5 || engine_id.size() > 32) {
        return std::unexpected(Error::config("agent engine ID must contain 5 to 32 octets"));
    }
    if (engine_boots > max_engine_value) {
        return std::unexpected(Error::config("agent engine boots exceeds 2147483647"));
    }
    // A failed draw returns its Config error unchanged and no runtime is built.
    QUARVEL_TRY_ASSIGN(auto salt_start, seam.random());
    return std::make_shared<AuthoritativeEngineRuntime>(std::move(engine_id), engine_boots, created,
                                                        std::move(seam), salt_start);
}

AuthoritativeEngineRuntime::AuthoritativeEngineRuntime(
    Bytes engine_id, std::uint32_t engine_boots, std::chrono::steady_clock::time_point created,
    EngineSeam seam, std::uint64_t salt_start)
    : engine_id_(std::move(engine_id)), engine_boots_(engine_boots), created_(created),
      seam_(std::move(seam)), salt_(salt_start) {}

std::uint32_t AuthoritativeEngineRuntime::engine_time() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(seam_.clock() - created_).count();
    // A clock that has not advanced, or a substituted one that runs backwards, gives 0 instead of
    // a negative count cast to a huge unsigned value.
    if (elapsed <= 0) {
        return 0;
    }
    // Example: 3000000000 elapsed seconds clamps to 2147483647, while 90 seconds gives 90.
    return elapsed >= max_engine_value ? max_engine_value : static_cast<std::uint32_t>(elapsed);
}

} // namespace quarvel::snmp
