#pragma once

// Locks that clang's thread-safety analysis checks (-Wthread-safety): state names the mutex that
// guards it (QUARVEL_GUARDED_BY), functions the mutexes they need (QUARVEL_REQUIRES), and a
// mutex the ones it is taken after (QUARVEL_ACQUIRED_AFTER). With other compilers the
// annotations expand to nothing and the types are plain std::mutex and std::shared_mutex.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QUARVEL_THREAD_ANNOTATION(...) __attribute__((__VA_ARGS__))
#else
#define QUARVEL_THREAD_ANNOTATION(...)
#endif

#define QUARVEL_CAPABILITY(name) QUARVEL_THREAD_ANNOTATION(capability(name))
#define QUARVEL_SCOPED_CAPABILITY QUARVEL_THREAD_ANNOTATION(scoped_lockable)
#define QUARVEL_GUARDED_BY(mutex) QUARVEL_THREAD_ANNOTATION(guarded_by(mutex))
#define QUARVEL_ACQUIRED_AFTER(...) QUARVEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QUARVEL_REQUIRES(...) QUARVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUARVEL_ACQUIRE(...) QUARVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARVEL_ACQUIRE_SHARED(...)                                                                \
    QUARVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QUARVEL_RELEASE(...) QUARVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUARVEL_RELEASE_SHARED(...)                                                                \
    QUARVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QUARVEL_EXCLUDES(...) QUARVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUARVEL_RETURN_CAPABILITY(mutex) QUARVEL_THREAD_ANNOTATION(lock_returned(mutex))

namespace quarvel::support {

// std::mutex as a capability.
class QUARVEL_CAPABILITY("mutex") Mutex {
public:
    void lock() QUARVEL_ACQUIRE() { mutex_.lock(); }
    void unlock() QUARVEL_RELEASE() { mutex_.unlock(); }

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

// std::shared_mutex as a capability: exclusive for writers, shared for readers.
class QUARVEL_CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() QUARVEL_ACQUIRE() { mutex_.lock(); }
    void unlock() QUARVEL_RELEASE() { mutex_.unlock(); }
    void lock_shared() QUARVEL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() QUARVEL_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a Mutex, or a SharedMutex exclusively, for its scope.
template <typename M>
class QUARVEL_SCOPED_CAPABILITY ExclusiveLock {
public:
    explicit ExclusiveLock(M& mutex) QUARVEL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ExclusiveLock() QUARVEL_RELEASE() { mutex_.unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    M& mutex_;
};

using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a Mutex for its scope, and can wait on a condition variable.
class QUARVEL_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) QUARVEL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() QUARVEL_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    // Releases the mutex while it waits for a notification, and holds it again on return.
    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    // The same, giving up at `deadline`: false when it passed without a notification.
    template <class Clock, class Duration>
    bool wait_until(std::condition_variable& condition,
                    const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Holds a SharedMutex shared for its scope.
class QUARVEL_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) QUARVEL_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
        mutex_.lock_shared();
    }
    ~ReaderLock() QUARVEL_RELEASE() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

} // namespace quarvel::support
