// Worker pool on std::thread: a queue of jobs, each split into tasks that
// the workers and the submitting thread claim with an atomic counter.
//
// General-purpose pools (OpenMP runtimes, oneTBB) hang or lose their workers
// in a child made by fork(); this one is abandoned by the child and started
// afresh there at its first use.
#include "model/sync/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "model/sync/fault.hpp"
#include "model/sync/slab.hpp"

namespace vellox {
namespace {

// Jobs this thread runs, one inside the other (a task that runs a job); a
// worker counts as inside one for good, its tasks being parts of jobs.
thread_local unsigned t_job_depth = 0;

struct Job {
    const std::function<void(std::size_t)>* body;
    std::size_t tasks;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex error_mutex;
    std::exception_ptr error;

    // Runs tasks until none is left; true when this call finished the last one.
    bool work() {
        std::size_t finished = 0;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
            try {
                (*body)(i);
            } catch (...) {
                std::lock_guard g(error_mutex);
                if (!error) error = std::current_exception();
            }
            ++finished;
        }
        if (finished == 0) return false;
        std::size_t total = done.fetch_add(finished, std::memory_order_acq_rel) + finished;
        if (total == tasks) {
            done.notify_all();
            return true;
        }
        return false;
    }
};

class Pool {
public:
    // Starts up to width - 1 workers. A thread that cannot start (the
    // system is out of threads or memory) ends the starting: the pool works
    // with the workers it has, or on the calling thread alone. The workers
    // that did start use the pool from their first instruction, so it must
    // outlive them whatever happens here.
    explicit Pool(std::size_t width) {
        for (std::size_t i = 1; i < width; ++i) {
            try {
                fault::on_thread_start();
                std::thread([this] { loop(); }).detach();
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
            ++width_;
        }
    }

    std::size_t width() const noexcept { return width_; }

    void run(std::size_t tasks, const std::function<void(std::size_t)>& body) {
        auto job = std::make_shared<Job>();
        job->body = &body;
        job->tasks = tasks;
        {
            std::lock_guard g(mutex_);
            queue_.push_back(job);
        }
        cv_.notify_all();
        job->work();
        for (std::size_t d; (d = job->done.load(std::memory_order_acquire)) < tasks;) job->done.wait(d);
        {
            std::lock_guard g(mutex_);
            for (auto it = queue_.begin(); it != queue_.end(); ++it)
                if (*it == job) {
                    queue_.erase(it);
                    break;
                }
        }
        if (job->error) std::rethrow_exception(job->error);
    }

private:
    void loop() {
        ++t_job_depth;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                // the job is chosen by the same test that ends the wait: a
                // submitting thread may claim the last task in between
                std::unique_lock g(mutex_);
                cv_.wait(g, [&] {
                    for (auto& j : queue_)
                        if (j->next.load(std::memory_order_relaxed) < j->tasks) {
                            job = j;
                            return true;
                        }
                    return false;
                });
            }
            job->work();  // finds nothing left if the tasks were claimed meanwhile
        }
    }

    std::size_t width_ = 1;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
};

std::size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The pool of this process. A forked child finds the parent's pool (whose
// threads do not exist there) and leaves it alone: it is never freed, since
// its mutex may have been held at the fork.
std::mutex g_pool_mutex;
Pool* g_pool = nullptr;
pid_t g_pool_pid = 0;

// Fork safety. A child gets only the forking thread: a lock that another
// thread held at the fork stays held there for good. The workers hold record
// locks (and the allocator's) only while they run the tasks of a job, so the
// fork first lets the running jobs finish and holds new ones back, then
// takes the allocator's locks; parent and child let go of both afterwards,
// and the child abandons the parent's pool (whose threads it does not have).
std::mutex g_fork_mutex;
std::condition_variable g_fork_cv;
std::size_t g_jobs_running = 0;
unsigned g_forks_preparing = 0;  // forks of several threads at once each count

// Counts a job as running for the length of its scope; the outermost job of
// a thread waits while a fork is being prepared.
void enter_job() {
    if (t_job_depth++ > 0) return;
    std::unique_lock g(g_fork_mutex);
    g_fork_cv.wait(g, [] { return g_forks_preparing == 0; });
    ++g_jobs_running;
}

void leave_job() noexcept {
    if (--t_job_depth > 0) return;
    std::lock_guard g(g_fork_mutex);
    if (--g_jobs_running == 0) g_fork_cv.notify_all();
}

class RunningJob {
public:
    RunningJob() { enter_job(); }
    ~RunningJob() { leave_job(); }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
};

void before_fork() {
    {
        std::unique_lock g(g_fork_mutex);
        ++g_forks_preparing;
        g_fork_cv.wait(g, [] { return g_jobs_running == 0; });
    }
    slab_before_fork();
}

void after_fork_in_parent() {
    slab_after_fork();
    std::lock_guard g(g_fork_mutex);
    if (--g_forks_preparing == 0) g_fork_cv.notify_all();
}

void after_fork_in_child() {
    slab_after_fork();
    new (&g_fork_mutex) std::mutex;
    new (&g_fork_cv) std::condition_variable;
    g_forks_preparing = 0;
    g_jobs_running = 0;
    new (&g_pool_mutex) std::mutex;
    g_pool = nullptr;
    g_pool_pid = 0;
}

// Registered when the library is loaded, before any of its threads exists.
[[maybe_unused]] const bool g_fork_handlers =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

Pool& pool() {
    std::lock_guard g(g_pool_mutex);
    if (!g_pool || g_pool_pid != getpid()) {
        g_pool = new Pool(available_processors());
        g_pool_pid = getpid();
    }
    return *g_pool;
}

}  // namespace

namespace testing {
void restart_pool(std::size_t width) {
    (void)pool();
    std::lock_guard g(g_pool_mutex);
    Pool* old = std::exchange(g_pool, new Pool(width));
    // one with workers stays (they wait on it); one without is nobody's
    if (old->width() == 1) delete old;
}
}  // namespace testing

std::size_t pool_width() { return pool().width(); }

void parallel_run(std::size_t tasks, const std::function<void(std::size_t)>& body) {
    if (tasks == 0) return;
    Pool& p = pool();
    if (tasks == 1 || p.width() == 1) {
        for (std::size_t i = 0; i < tasks; ++i) body(i);
        return;
    }
    RunningJob running;
    p.run(tasks, body);
}

ForkHold::ForkHold() { enter_job(); }
ForkHold::~ForkHold() { leave_job(); }

}  // namespace vellox
