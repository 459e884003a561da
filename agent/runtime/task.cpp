#include "agent/runtime/task.hpp"

#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace quarvel::agent::runtime::detail {

namespace {

template <class Executor>
const Executor* target(const asio::any_io_executor& executor) {
    // Asio's target() does not check the type itself.
    return executor.target_type() == typeid(Executor) ? executor.target<Executor>() : nullptr;
}

// The executor beneath a task's strand, so that a task spawned from inside another gets a strand
// of its own instead of one nested in (and serialised with) its parent's.
asio::any_io_executor unstranded(const asio::any_io_executor& executor) {
    if (auto* strand = target<asio::strand<asio::any_io_executor>>(executor))
        return unstranded(strand->get_inner_executor());
    if (auto* strand = target<asio::strand<asio::io_context::executor_type>>(executor))
        return strand->get_inner_executor();
    return executor;
}

} // namespace

TaskControl::TaskControl(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(unstranded(executor))) {}

void TaskControl::abort() {
    aborted_.store(true);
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
