// The records' reader/writer lock: exclusion, writers first, the wait hooks.
// Run under ThreadSanitizer as well, which checks the orderings it promises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "model/sync/rwlock.hpp"

using namespace vellox;
using namespace std::chrono_literals;

namespace {

TEST(RwLock, WritersExcludeEveryoneReadersShare) {
    RwLock lock;
    long counter = 0;  // guarded by the lock: ThreadSanitizer sees any race
    std::atomic<int> readers_in{0}, max_readers{0};
    std::atomic<bool> writer_saw_reader{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    WriteGuard g(lock);
                    if (readers_in.load() != 0) writer_saw_reader = true;
                    ++counter;
                } else {
                    ReadGuard g(lock);
                    int n = readers_in.fetch_add(1) + 1;
                    int m = max_readers.load();
                    while (n > m && !max_readers.compare_exchange_weak(m, n)) {}
                    volatile long seen = counter;
                    (void)seen;
                    readers_in.fetch_sub(1);
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(writer_saw_reader.load());
    long expected = 0;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2000; ++i) expected += (i + t) % 3 == 0;
    EXPECT_EQ(counter, expected);
}

TEST(RwLock, TryLock) {
    RwLock lock;
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    lock.lock_shared();
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(RwLock, TryLockShared) {
    RwLock lock;
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_TRUE(lock.try_lock_shared());  // readers share
    lock.unlock_shared();
    lock.unlock_shared();
    lock.lock();
    EXPECT_FALSE(lock.try_lock_shared());  // a writer inside
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Readers that overlap without a gap: a writer that waits for a moment with
// no reader inside never gets one. A waiting writer must stop new readers.
TEST(RwLock, OverlappingReadersDoNotStarveAWriter) {
    RwLock lock;
    std::atomic<bool> stop{false}, writer_waiting{false};
    std::atomic<long> reads{0}, reads_while_writer_waited{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            std::this_thread::sleep_for(std::chrono::microseconds(300 * t));  // staggered
            while (!stop.load()) {
                ReadGuard g(lock);
                reads.fetch_add(1);
                if (writer_waiting.load()) reads_while_writer_waited.fetch_add(1);
                std::this_thread::sleep_for(1ms);
            }
        });
    std::this_thread::sleep_for(20ms);  // the readers overlap by now
    std::atomic<bool> got_in{false}, done{false};
    std::thread writer([&] {
        writer_waiting = true;
        WriteGuard g(lock);
        writer_waiting = false;
        got_in = !stop.load();
        done = true;
    });
    // readers go on for up to two seconds unless the writer got in
    for (int i = 0; i < 200 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
    stop = true;
    writer.join();
    for (auto& th : readers) th.join();
    EXPECT_TRUE(got_in.load()) << "the writer got in only when the readers stopped";
    // those already past the check when the writer arrived may still enter
    EXPECT_LE(reads_while_writer_waited.load(), 3);
}

std::atomic<int> g_before_calls{0}, g_after_calls{0};
int g_token_target = 0;
void* count_before() noexcept {
    g_before_calls.fetch_add(1);
    return &g_token_target;
}
void count_after(void* token) noexcept {
    if (token == &g_token_target) g_after_calls.fetch_add(1);
}

TEST(RwLock, WaitHooksRunAroundASleepOnly) {
    set_lock_wait_hooks({count_before, count_after});
    RwLock lock;
    {
        ReadGuard a(lock);
        ReadGuard b(lock);  // uncontended: no sleep, no hook
    }
    { WriteGuard g(lock); }
    EXPECT_EQ(g_before_calls.load(), 0);

    std::atomic<bool> entered{false};
    lock.lock();
    std::thread reader([&] {
        ReadGuard g(lock);  // sleeps until the writer leaves
        entered = true;
    });
    while (g_before_calls.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(entered.load());
    lock.unlock();
    reader.join();
    EXPECT_TRUE(entered.load());
    EXPECT_GE(g_before_calls.load(), 1);
    EXPECT_EQ(g_after_calls.load(), g_before_calls.load());
    set_lock_wait_hooks({});
}

}  // namespace
