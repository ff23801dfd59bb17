// The process-wide worker pool for data-parallel scans.
//
// One worker per processor in the process's affinity mask, the calling thread
// counting as one of them; started at first use; rebuilt in a forked child;
// never joined, so it does not hold up the end of the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace vellox {

// Inputs smaller than this run on the calling thread: below it, waking the
// workers costs more than the work.
inline constexpr std::size_t kParallelThreshold = 4096;

// Number of threads a parallel call uses (workers plus the caller).
std::size_t pool_width();

// Calls body(i) for every i in [0, tasks), on the workers and the calling
// thread, and returns when all calls have finished. The first exception a
// call throws is rethrown here.
void parallel_run(std::size_t tasks, const std::function<void(std::size_t)>& body);

// Holds forks back for the length of its scope, as a running job does: a
// fork of another thread waits until the scope ends, so that a child never
// inherits what the scope's thread holds meanwhile (record locks above all).
// The outermost scope of a thread (or job) waits while a fork is being
// prepared; scopes and jobs nest freely inside it. The thread must not wait
// in it for anything that may wait for a fork (a lock whose holder may start
// a job): try such locks, and wait for them outside the scope.
class ForkHold {
public:
    ForkHold();
    ~ForkHold();
    ForkHold(const ForkHold&) = delete;
    ForkHold& operator=(const ForkHold&) = delete;
};

namespace testing {
// Starts a new pool of `width` threads for the rest of the process; the old
// one is abandoned with its workers, which keep waiting on it. For tests: no
// other thread may be running a job meanwhile.
void restart_pool(std::size_t width);
}  // namespace testing

// Splits [0, n) into contiguous chunks, one task each, and calls
// body(chunk, begin, end). Small inputs make one chunk on the calling thread.
template <class Body>
std::size_t parallel_chunks(std::size_t n, Body&& body, std::size_t threshold = kParallelThreshold) {
    std::size_t chunks = 1;
    if (n >= threshold) chunks = std::min(pool_width() * 4, std::max<std::size_t>(1, n / (threshold / 4)));
    if (chunks <= 1) {
        body(std::size_t{0}, std::size_t{0}, n);
        return 1;
    }
    parallel_run(chunks, [&](std::size_t c) { body(c, n * c / chunks, n * (c + 1) / chunks); });
    return chunks;
}

}  // namespace vellox
