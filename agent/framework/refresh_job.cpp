/*
 * Runs a refreshed group's periodic task as a spawned coroutine that never returns on its own. It
 * does an optional refresh at once, then repeats a sleep on the clock followed by a refresh until
 * the task is cancelled.
 */
#include "agent/framework/refresh_job.hpp"

namespace quarvel::agent {
namespace {

asio::awaitable<void> run_refresh_job(RefreshClock& clock, RefreshSchedule schedule,
                                      Refresh refresh) {
    if (schedule.refresh_at_start) {
        (void)co_await refresh();
    }
    for (;;) {
        // The sleep starts only after the previous refresh ends: a 5s period and a 1s refresh
        // start refreshes at 0, 6 and 12s.
        co_await clock.sleep_for(schedule.period);
        (void)co_await refresh();
    }
}

} // namespace

runtime::TaskHandle<void> spawn_refresh_job(const asio::any_io_executor& executor,
                                            RefreshClock& clock, RefreshSchedule schedule,
                                            Refresh refresh) {
    return runtime::spawn(executor, run_refresh_job(clock, schedule, std::move(refresh)));
}

} // namespace quarvel::agent
