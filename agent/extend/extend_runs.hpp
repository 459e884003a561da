#pragma once

// Running a row's command and caching its output: one run per token at a time, at most
// max_concurrent_commands commands at once, each on a thread of its own under the time and
// output limits, its output stored only into the definition it ran for.

#include <memory>

#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/extend/extend_store.hpp"

namespace quarvel::agent::extend {

// Runs the command of `token` when its row needs a run (`force`: a run-command trigger of a
// run-on-set row; otherwise an expired run-on-read output), after waiting for the token's run
// lock and a command slot; a run that changed nothing is success. A failed run stores the failed
// run's output. When the awaiting task is cancelled, the run goes on to its end on its thread,
// holding its run lock and slot until then; the runtime's shutdown ends it at once.
asio::awaitable<ManagedResult<void>> ensure_output(std::shared_ptr<ExtendStore> store, Token token,
                                                   bool force);

} // namespace quarvel::agent::extend
