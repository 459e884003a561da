/*
 * Turns the exception that ended a task into a Failed TaskFailure carrying its what() text, and
 * renders either kind as a one-line message.
 */
#include "agent/runtime/task_failure.hpp"

namespace quarvel::agent::runtime {

TaskFailure TaskFailure::from(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("unknown exception");
    }
}

std::string TaskFailure::message() const {
    if (kind_ == Kind::Cancelled)
        return "task was cancelled";
    return "task failed: " + what_;
}

} // namespace quarvel::agent::runtime
