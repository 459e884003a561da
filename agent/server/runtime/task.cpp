/*
 * Marks a task aborted and emits a terminal cancellation on its strand; after an abort, any
 * failure is reported as a cancellation.
 */
#include "agent/server/runtime/task.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace quarvel::agent::runtime::detail {

TaskControl::TaskControl(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)) {}

void TaskControl::abort() {
    aborted_.store(true);
    // The handler holds a shared reference, so the control outlives the posted emit.
    asio::post(strand_, [self = shared_from_this()] {
        self->signal_.emit(asio::cancellation_type::terminal);
    });
}

TaskFailure TaskControl::failure(const std::exception_ptr& error) const {
    if (aborted_.load())
        return TaskFailure::cancelled();
    return TaskFailure::from(error);
}

} // namespace quarvel::agent::runtime::detail
