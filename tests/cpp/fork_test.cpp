// A fork while the worker pool runs a job: the child must not inherit a
// record lock or an allocator lock that a worker held at the fork. (The
// children start no thread: ThreadSanitizer does not allow that after a
// fork; the Python tests cover the pool in a child.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/structs/cell.hpp"
#include "model/sync/pool.hpp"
#include "model/sync/rwlock.hpp"

using namespace vellox;
using namespace std::chrono_literals;

namespace {

// Forks; the child runs `child` (its exit status) under an alarm, so that a
// lock held for good ends it instead of hanging the test. Returns the
// child's status as waitpid gives it.
template <class F>
int fork_and_run(F child) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(Fork, ChildDoesNotInheritARecordLockOfARunningJob) {
    RwLock lock;
    std::atomic<int> tasks_started{0};
    std::thread job([&] {
        // every task holds the lock for reading for a while
        parallel_run(pool_width() * 2, [&](std::size_t) {
            ReadGuard g(lock);
            tasks_started.fetch_add(1);
            std::this_thread::sleep_for(50ms);
        });
    });
    while (tasks_started.load() == 0) std::this_thread::sleep_for(1ms);
    int status = fork_and_run([&] { return lock.try_lock() ? 0 : 1; });
    job.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found the lock held";
}

// A lock taken inside a fork hold, with no job running, is not the child's:
// the fork waits for the hold to end.
TEST(Fork, ChildDoesNotInheritARecordLockOfAForkHold) {
    RwLock lock;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        ForkHold hold;
        ReadGuard g(lock);
        holding = true;
        std::this_thread::sleep_for(100ms);
    });
    while (!holding.load()) std::this_thread::sleep_for(1ms);
    int status = fork_and_run([&] { return lock.try_lock() ? 0 : 1; });
    holder.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found the lock held";
}

TEST(Fork, ChildCanAllocateWhileWorkersAllocatedAtTheFork) {
#ifdef VELLOX_PLAIN_ALLOC
    // records come from the C library's allocator in this build (the
    // sanitizer's), whose behaviour across a fork is not ours to test
    GTEST_SKIP() << "records come from the plain allocator in this build";
#endif
    std::atomic<bool> stop{false};
    std::thread job([&] {
        while (!stop.load())
            parallel_run(pool_width() * 4, [&](std::size_t) {
                for (int i = 0; i < 2000; ++i) CellRef c = make_ref<CellRecord>(Row{1}, Column{1});
            });
    });
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
        int status = fork_and_run([] {
            for (int k = 0; k < 100; ++k) CellRef c = make_ref<CellRecord>(Row{2}, Column{2});
            return 0;
        });
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    stop = true;
    job.join();
    EXPECT_EQ(failures, 0) << "children hung on an allocator lock";
}

}  // namespace
