#include "agent/runtime/blocking_pool.hpp"

namespace quarvel::agent::runtime {

asio::execution_context::id BlockingPool::id;

BlockingPool::BlockingPool(asio::execution_context& context, std::size_t threads)
    : asio::execution_context::service(context) {
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        shutdown();
        throw;
    }
}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    {
        const support::MutexLock lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockingPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        const support::MutexLock lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void BlockingPool::work() {
    for (;;) {
        std::move_only_function<void()> job;
        {
            support::UniqueLock lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                lock.wait(wake_);
            }
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job's failure is the job's own business; the thread serves on.
        }
    }
}

} // namespace quarvel::agent::runtime
