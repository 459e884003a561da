#pragma once

// One immutable value behind a pointer swapped whole: readers copy the pointer under a shared
// lock and never wait for each other; writers build the next value aside and publish it.

#include <memory>

#include "support/mutex.hpp"

namespace quarvel::agent {

template <typename T>
class Publisher {
public:
    explicit Publisher(T value) : current_(std::make_shared<const T>(std::move(value))) {}
    explicit Publisher(std::shared_ptr<const T> value) : current_(std::move(value)) {}

    std::shared_ptr<const T> current() const {
        const support::ReaderLock lock(mutex_);
        return current_;
    }

    void publish(std::shared_ptr<const T> next) {
        // `lock` goes before `next`: the previous value is released outside the readers' way.
        const support::WriterLock lock(mutex_);
        current_.swap(next);
    }
    void replace(T value) { publish(std::make_shared<const T>(std::move(value))); }

private:
    mutable support::SharedMutex mutex_;
    std::shared_ptr<const T> current_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent
