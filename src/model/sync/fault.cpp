// The failures that the fault-injection sites raise.
#include "model/sync/fault.hpp"

#include <cerrno>
#include <new>
#include <system_error>

namespace vellox::fault::detail {

void fail_allocation() { throw std::bad_alloc(); }
void fail_thread_start() { throw std::system_error(EAGAIN, std::generic_category(), "thread start (injected)"); }

}  // namespace vellox::fault::detail
