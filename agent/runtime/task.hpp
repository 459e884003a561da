#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/runtime/mailbox.hpp"
#include "agent/runtime/task_failure.hpp"

namespace quarvel::agent::runtime {

namespace detail {

// The abort switch of one spawned task. The task runs on its own strand; the cancellation signal
// is emitted there, so it never races the task's own use of its cancellation slot.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
public:
    explicit TaskControl(const asio::any_io_executor& executor);

    const asio::any_io_executor& executor() const { return strand_; }
    asio::cancellation_slot slot() { return signal_.slot(); }

    // Asks the task to end at its next suspension point; does not wait.
    void abort();
    // The failure to report for an exception that ended the task.
    TaskFailure failure(const std::exception_ptr& error) const;

private:
    asio::any_io_executor strand_;
    asio::cancellation_signal signal_;
    std::atomic<bool> aborted_{false};
};

// Hands a task's result to its receiver exactly once: when the task ends, or as cancelled when its
// frame is destroyed before that (the runtime shut down under it).
template <class T, class Receiver>
class ResultOnce {
public:
    explicit ResultOnce(Receiver receiver) : receiver_(std::move(receiver)) {}
    ResultOnce(const ResultOnce&) = delete;
    ResultOnce& operator=(const ResultOnce&) = delete;
    ~ResultOnce() {
        if (!sent_)
            receiver_(TaskResult<T>(std::unexpect, TaskFailure::cancelled()));
    }

    void operator()(TaskResult<T> result) {
        sent_ = true;
        receiver_(std::move(result));
    }

private:
    Receiver receiver_;
    bool sent_ = false;
};

template <class T, class Receiver>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<TaskControl> control,
                               Receiver receiver) {
    ResultOnce<T, Receiver> result(std::move(receiver));
    try {
        // Asio would start the task inline when its strand is free; the spawner must not run it.
        // Deferred rather than posted: a spawner on an I/O thread queues the start behind its own
        // work instead of waking another thread for it; a thread that takes work while more is
        // queued still wakes the next, so tasks keep running in parallel.
        co_await asio::defer(asio::use_awaitable);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result(TaskResult<T>{});
        } else {
            auto value = co_await std::move(task);
            result(TaskResult<T>(std::move(value)));
        }
    } catch (...) {
        result(TaskResult<T>(std::unexpect, control->failure(std::current_exception())));
    }
}

// Starts `task` on a new strand of `executor`; `receiver` gets its TaskResult<T> once.
template <class T, class Receiver>
std::shared_ptr<TaskControl> launch(const asio::any_io_executor& executor, asio::awaitable<T> task,
                                    Receiver receiver) {
    auto control = std::make_shared<TaskControl>(executor);
    asio::co_spawn(control->executor(), run_task(std::move(task), control, std::move(receiver)),
                   asio::bind_cancellation_slot(control->slot(), [control](std::exception_ptr) {}));
    return control;
}

} // namespace detail

// The handle of a spawned task. Dropping it leaves the task running; `abort` ends it at its next
// suspension point without waiting.
template <class T>
class TaskHandle {
public:
    TaskHandle(std::shared_ptr<detail::TaskControl> control,
               std::shared_ptr<detail::Mailbox<TaskResult<T>>> result)
        : control_(std::move(control)), result_(std::move(result)) {}

    void abort() const { control_->abort(); }

    // Waits for the task's result; there is one result, for one join.
    asio::awaitable<TaskResult<T>> join() {
        auto result = co_await result_->take();
        if (!result)
            co_return TaskResult<T>(std::unexpect, TaskFailure::failed("task already joined"));
        co_return std::move(*result);
    }

private:
    std::shared_ptr<detail::TaskControl> control_;
    std::shared_ptr<detail::Mailbox<TaskResult<T>>> result_;
};

// Starts `task` on a strand of its own over `executor` (the runtime's executor, or a task's own:
// either way the new task runs in parallel with the others).
template <class T>
TaskHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> task) {
    auto result = std::make_shared<detail::Mailbox<TaskResult<T>>>();
    result->expect();
    auto control = detail::launch(executor, std::move(task), [result](TaskResult<T> outcome) {
        result->deliver_last(std::move(outcome));
    });
    return TaskHandle<T>(std::move(control), std::move(result));
}

} // namespace quarvel::agent::runtime
