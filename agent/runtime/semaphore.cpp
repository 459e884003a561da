/*
 * The semaphore is a shared State guarded by one mutex: a free count, a closed flag and a FIFO of
 * waiters. acquire first tries without waiting, and otherwise enlists a Waiter through wait_for. A
 * permit's destructor calls release, which hands the permit straight to the first waiter that
 * accepts it, so the count rises only when none does. Permits hold State by shared_ptr, so release
 * works after the Semaphore is gone.
 */
#include "agent/runtime/semaphore.hpp"

#include <algorithm>
#include <utility>

#include "support/mutex.hpp"

namespace quarvel::agent::runtime {

using Grant = std::expected<SemaphorePermit, SemaphoreClosed>;

struct Semaphore::State : std::enable_shared_from_this<State> {
    explicit State(std::size_t permits) : available(permits) {}

    std::optional<SemaphorePermit> try_acquire() {
        const support::MutexLock lock(mutex);
        if (closed || available == 0 || !waiters.empty())
            return std::nullopt;
        --available;
        return SemaphorePermit(shared_from_this());
    }

    void enlist(std::shared_ptr<detail::Waiter<Grant>> waiter) {
        const support::MutexLock lock(mutex);
        // Entries that report gone() are removed first, so they do not make the queue look
        // occupied to the check below.
        std::erase_if(waiters, [](const auto& waiting) { return waiting->gone(); });
        if (closed) {
            Grant refused = std::unexpected(SemaphoreClosed{});
            waiter->try_complete(refused);
            return;
        }
        if (available > 0 && waiters.empty()) {
            --available;
            Grant granted = SemaphorePermit(shared_from_this());
            // When the waiter refuses, clearing the permit's state stops its destructor from
            // calling release under this lock. The count is then put back directly.
            if (!waiter->try_complete(granted)) {
                granted->state_.reset();
                ++available;
            }
            return;
        }
        waiters.push_back(std::move(waiter));
    }

    // Hands a given-back permit to the first waiter still waiting, or keeps it.
    void release() {
        const support::MutexLock lock(mutex);
        while (!waiters.empty()) {
            auto waiter = std::move(waiters.front());
            waiters.pop_front();
            // Each candidate gets a fresh permit; one that is refused is disarmed below and the
            // loop tries the next waiter.
            Grant granted = SemaphorePermit(shared_from_this());
            if (waiter->try_complete(granted))
                return;
            // Nobody took it: disarm it, or it would give itself back under this lock.
            granted->state_.reset();
        }
        ++available;
    }

    void close() {
        std::deque<std::shared_ptr<detail::Waiter<Grant>>> refused;
        {
            const support::MutexLock lock(mutex);
            closed = true;
            // Waiters are taken out under the lock and refused after it is released, so their
            // completions run without the mutex held.
            refused.swap(waiters);
        }
        for (auto& waiter : refused) {
            Grant closed_grant = std::unexpected(SemaphoreClosed{});
            waiter->try_complete(closed_grant);
        }
    }

    support::Mutex mutex;
    std::size_t available QUARVEL_GUARDED_BY(mutex);
    bool closed QUARVEL_GUARDED_BY(mutex) = false;
    std::deque<std::shared_ptr<detail::Waiter<Grant>>> waiters QUARVEL_GUARDED_BY(mutex);
};

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

asio::awaitable<Grant> Semaphore::acquire() const {
    if (auto permit = state_->try_acquire())
        co_return std::move(*permit);
    auto enlist = [state = state_](std::shared_ptr<detail::Waiter<Grant>> waiter) {
        state->enlist(std::move(waiter));
    };
    co_return co_await detail::wait_for<Grant>(std::move(enlist));
}

std::optional<SemaphorePermit> Semaphore::try_acquire() const {
    return state_->try_acquire();
}

void Semaphore::close() const {
    state_->close();
}

std::size_t Semaphore::available() const {
    const support::MutexLock lock(state_->mutex);
    return state_->available;
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        // Moving the current value into a local gives back any permit this object held when the
        // local is destroyed. The guard keeps self-assignment from giving back the permit being
        // kept.
        SemaphorePermit old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

SemaphorePermit::~SemaphorePermit() {
    if (state_)
        state_->release();
}

} // namespace quarvel::agent::runtime
