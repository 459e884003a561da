/*
 * Workers take jobs from one deque under one mutex, and a condition variable wakes them when a job
 * arrives or shutdown begins. post starts a thread only while queued jobs outnumber idle threads.
 * shutdown sets stopping_, writes the stop eventfd, drops the queued jobs and joins every thread.
 */
#include "agent/runtime/job_threads.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace quarvel::agent::runtime {

JobThreads::JobThreads(std::size_t max_threads, std::size_t started)
    : max_threads_(max_threads), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stop_fd_ < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd");
    }
    try {
        const support::MutexLock lock(mutex_);
        while (threads_.size() < started) {
            start_thread();
        }
    } catch (...) {
        // A constructor that throws runs no destructor, so the threads already started are joined
        // here before the object and its descriptor go away.
        shutdown();
        ::close(stop_fd_);
        throw;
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

void JobThreads::post(Job job) {
    {
        const support::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
        // Example: with 2 idle threads and 3 queued jobs a thread starts if fewer than
        // max_threads_ exist; start_thread counts it as idle at once.
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            // A thread that cannot start leaves the job to the threads there are.
            try {
                start_thread();
            } catch (const std::system_error&) {
            }
        }
    }
    wake_.notify_one();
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
        // Swapping both out under the lock lets the jobs be destroyed and the threads joined
        // without the mutex, which workers need in order to finish. A second call finds both
        // empty.
        dropped.swap(jobs_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

void JobThreads::work() {
    for (;;) {
        Job job;
        {
            support::UniqueLock lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                lock.wait(wake_);
            }
            // Only shutdown leaves the queue empty here, since it swaps jobs_ out and post refuses
            // new ones; the worker then exits.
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
