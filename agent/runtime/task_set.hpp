#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/runtime/mailbox.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::runtime {

// A set of spawned tasks whose results are taken in the order they finish. The set belongs to one
// task at a time (it is not itself thread-safe); its tasks run in parallel, each on a strand of its
// own. Dropping the set aborts the tasks still in it.
//
// `notify`, when given, is called on the finishing task's thread each time a result has become
// ready to join, with what `notable` said of that result (true when `notable` is not given).
template <class T>
class TaskSet {
public:
    using Notable = std::function<bool(const TaskResult<T>&)>;
    using Notify = std::function<void(bool notable)>;

    explicit TaskSet(asio::any_io_executor executor, Notable notable = {}, Notify notify = {})
        : executor_(std::move(executor)), results_(std::make_shared<detail::Mailbox<Finished>>()),
          notable_(std::move(notable)), notify_(std::move(notify)) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { abort_all(); }

    void spawn(asio::awaitable<T> task) {
        auto id = next_id_++;
        results_->expect();
        auto control = detail::launch(
            executor_, std::move(task),
            [results = results_, id, notable = notable_, notify = notify_](TaskResult<T> result) {
                const bool noted = !notable || notable(result);
                results->deliver_last(Finished{id, std::move(result)});
                if (notify) {
                    notify(noted);
                }
            });
        tasks_.emplace(id, std::move(control));
    }

    // Tasks spawned and not yet joined, running or finished.
    std::size_t size() const { return tasks_.size(); }
    bool empty() const { return tasks_.empty(); }

    // Asks every task to end at its next suspension point; does not wait. An aborted task that
    // had not finished yields TaskFailure::cancelled().
    void abort_all() {
        for (auto& [id, control] : tasks_)
            control->abort();
    }

    // The next finished task's result, waiting for one; nullopt when the set is empty. A wait
    // cancelled (for instance by a select) loses no result.
    asio::awaitable<std::optional<TaskResult<T>>> join_next() {
        auto finished = co_await results_->take();
        co_return forget(std::move(finished));
    }

    // A finished task's result if one is ready now.
    std::optional<TaskResult<T>> try_join_next() { return forget(results_->try_take()); }

    // Aborts every task and waits until all have ended, discarding their results.
    asio::awaitable<void> shutdown() {
        abort_all();
        for (;;) {
            auto finished = co_await join_next();
            if (!finished)
                co_return;
        }
    }

private:
    struct Finished {
        std::uint64_t id;
        TaskResult<T> result;
    };

    std::optional<TaskResult<T>> forget(std::optional<Finished> finished) {
        if (!finished)
            return std::nullopt;
        tasks_.erase(finished->id);
        return std::move(finished->result);
    }

    asio::any_io_executor executor_;
    std::shared_ptr<detail::Mailbox<Finished>> results_;
    Notable notable_;
    Notify notify_;
    std::unordered_map<std::uint64_t, std::shared_ptr<detail::TaskControl>> tasks_;
    std::uint64_t next_id_ = 0;
};

} // namespace quarvel::agent::runtime
