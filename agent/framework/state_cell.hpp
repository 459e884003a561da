#pragma once

// One immutable state behind a pointer swapped whole: readers copy the pointer under a shared
// lock and never wait for each other; writers build the next state aside and swap it in.

#include <memory>

#include "support/mutex.hpp"

namespace quarvel::agent {

template <typename State>
class StateCell {
public:
    explicit StateCell(State state) : state_(std::make_shared<const State>(std::move(state))) {}

    std::shared_ptr<const State> current() const {
        const support::ReaderLock lock(mutex_);
        return state_;
    }

    void replace(State state) {
        auto next = std::make_shared<const State>(std::move(state));
        // `lock` goes before `next`: the previous state is released outside the readers' way.
        const support::WriterLock lock(mutex_);
        state_.swap(next);
    }

private:
    mutable support::SharedMutex mutex_;
    std::shared_ptr<const State> state_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent
