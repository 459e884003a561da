#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <string>

namespace quarvel::agent::runtime {

// Why a task or a blocking job ended without a result: it was aborted, or it failed abnormally
// (an exception escaped it).
class TaskFailure {
public:
    enum class Kind : std::uint8_t { Cancelled, Failed };

    static TaskFailure cancelled() { return TaskFailure{Kind::Cancelled, {}}; }
    static TaskFailure failed(std::string what) {
        return TaskFailure{Kind::Failed, std::move(what)};
    }
    // A failure from the exception that escaped the task.
    static TaskFailure from(const std::exception_ptr& error);

    Kind kind() const { return kind_; }
    // "task was cancelled" or "task failed: {what}".
    std::string message() const;

private:
    TaskFailure(Kind kind, std::string what) : kind_(kind), what_(std::move(what)) {}

    Kind kind_;
    std::string what_;
};

// The outcome of a task or a blocking job: its value, or why it has none.
template <class T>
using TaskResult = std::expected<T, TaskFailure>;

} // namespace quarvel::agent::runtime
