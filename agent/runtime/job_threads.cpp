#include "agent/runtime/job_threads.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace quarvel::agent::runtime {

JobThreads::JobThreads(std::size_t max_threads, std::chrono::milliseconds linger)
    : max_threads_(max_threads), linger_(linger),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stop_fd_ < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd");
    }
}

JobThreads::~JobThreads() {
    shutdown();
    ::close(stop_fd_);
}

void JobThreads::start_thread() {
    threads_.emplace_back([this] { work(); });
    ++idle_;
}

void JobThreads::end_thread() {
    const auto self = std::ranges::find(threads_, std::this_thread::get_id(), &std::thread::get_id);
    ended_.push_back(std::move(*self));
    threads_.erase(self);
    --idle_;
}

void JobThreads::post(Job job) {
    std::vector<std::thread> ended;
    {
        const support::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        ended.swap(ended_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            // A thread that cannot start leaves the job to the threads there are.
            try {
                start_thread();
            } catch (const std::system_error&) {
            }
        }
    }
    wake_.notify_one();
    // They have let go of the lock and only return: joining them is not a wait.
    for (auto& thread : ended) {
        thread.join();
    }
}

void JobThreads::shutdown() {
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    {
        const support::MutexLock lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            const std::uint64_t one = 1;
            // Cannot fail: the counter is far from its maximum.
            (void)!::write(stop_fd_, &one, sizeof one);
        }
        dropped.swap(jobs_);
        threads.swap(threads_);
        std::ranges::move(ended_, std::back_inserter(threads));
        ended_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

std::size_t JobThreads::threads() {
    const support::MutexLock lock(mutex_);
    return threads_.size();
}

void JobThreads::work() {
    for (;;) {
        Job job;
        {
            support::UniqueLock lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                if (!lock.wait_for(wake_, linger_) && !stopping_ && jobs_.empty()) {
                    end_thread();
                    return;
                }
            }
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
        }
        try {
            job(stop_fd_);
        } catch (...) {
            // A job's failure is the job's own business; the thread serves on.
        }
        const support::MutexLock lock(mutex_);
        ++idle_;
    }
}

} // namespace quarvel::agent::runtime
