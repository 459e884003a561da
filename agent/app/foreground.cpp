/*
 * Loads the configuration, starts logging and runs the agent until a stop signal, turning each
 * failure into an `Error`. `run_foreground` reads the file and answers a configuration check
 * before anything else. It then starts logging and hands the configuration to `run_agent`, which
 * assembles and binds the agent, starts the signal watch and serves through `serve`. `serve`
 * blocks the calling thread on the runtime until `stop_signal` completes.
 */
#include "agent/app/foreground.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "agent/app/agent_parts.hpp"
#include "agent/app/logging.hpp"
#include "agent/config/readers.hpp"
#include "agent/core/log.hpp"
#include "agent/runtime/signal_watch.hpp"
#include "agent/server/async_agent.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

std::filesystem::path default_log_file(const std::filesystem::path& config_path) {
    // The base is the parent directory whenever the path has a part after its root, so
    // "/etc/quarvel/agent.toml" gives "/etc/quarvel"; only a root-only path falls back to ".".
    const auto base =
        config_path.has_relative_path() ? config_path.parent_path() : std::filesystem::path(".");
    return config::resolve_child_path(base, "agent.log");
}

Result<void> run_foreground(runtime::Runtime& runtime, Options options) {
    QUARVEL_TRY_ASSIGN(auto config, config::AgentConfig::from_file(options.config_path));
    // Returns before logging starts, so a check never creates a log file or connects to syslog.
    if (options.check_config) {
        fmt::print("Configuration is valid: {}\n",
                   snmp::to_utf8_lossy(options.config_path.native()));
        std::fflush(stdout);
        return {};
    }
    auto& logging = config.logging;
    // Overrides come first so that a destination switched to file on the command line also gets
    // the default path below.
    logging.apply_overrides(options.logging);
    if (logging.destination == config::LoggingDestination::File && !logging.file_path) {
        logging.file_path = default_log_file(options.config_path);
    }
    QUARVEL_TRY(logging::init_logging(logging, program_name));
    return run_agent(runtime, std::move(config), options);
}

namespace {

// Wraps the wait in a coroutine so that `serve_until` gets an awaitable factory; the watch is
// taken by reference and lives in `run_agent` until serving ends.
asio::awaitable<void> stop_signal(runtime::SignalWatch& watch) {
    co_await watch.wait();
}

Result<void> serve(runtime::Runtime& runtime, server::AsyncAgent& agent,
                   runtime::SignalWatch& watch) {
    // Two failure layers: the outer one from the runtime's blocking call, mapped to an I/O error
    // by its message, and the inner `Result` the agent itself returned.
    auto served = runtime.block_on(agent.serve_until([&watch] { return stop_signal(watch); }));
    if (!served) {
        return std::unexpected(Error::io(IoError::other(served.error().message())));
    }
    return std::move(*served);
}

} // namespace

Result<void> run_agent(runtime::Runtime& runtime, config::AgentConfig config,
                       const Options& options) {
    QUARVEL_TRY_ASSIGN(auto parts, AgentParts::create(std::move(config)));
    // Binding comes before the signal watch, so a bind failure returns without ever catching
    // signals.
    QUARVEL_TRY_ASSIGN(auto agent, std::move(parts).bind(runtime));
    // Stop signals are caught from here on; a watch that cannot start ends start-up.
    auto watch = runtime::SignalWatch::start(runtime.executor());
    if (!watch) {
        return std::unexpected(Error::io(IoError::os(watch.error())));
    }
    // Logged only after the watch runs, so the listening line means a stop signal will now be
    // handled.
    log::info(log::target_agent, "{} listening on udp://{} (config: {})", product_name,
              fmt::streamed(agent->local_addr()),
              snmp::to_utf8_lossy(options.config_path.native()));
    auto served = serve(runtime, *agent, *watch);
    if (served) {
        log::info(log::target_agent, "{} stopped", product_name);
    } else {
        log::error(log::target_agent, "{} stopped with an error: {}", product_name, served.error());
    }
    // Destroys the agent here, before the result goes back through `run_foreground` to the caller
    // that drains the runtime.
    agent.reset();
    return served;
}

} // namespace quarvel::agent::app
