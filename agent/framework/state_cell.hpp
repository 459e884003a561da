#pragma once

// One immutable state behind a pointer swapped whole: readers copy the pointer under a shared
// lock and never wait for each other; writers build the next state aside and swap it in.

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace quarvel::agent {

template <typename State>
class StateCell {
public:
    explicit StateCell(State state) : state_(std::make_shared<const State>(std::move(state))) {}

    std::shared_ptr<const State> current() const {
        std::shared_lock lock(mutex_);
        return state_;
    }

    void replace(State state) {
        auto next = std::make_shared<const State>(std::move(state));
        // `lock` goes before `next`: the previous state is released outside the readers' way.
        std::unique_lock lock(mutex_);
        state_.swap(next);
    }

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const State> state_;
};

} // namespace quarvel::agent
