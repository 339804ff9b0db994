// A limit on single allocations made by one thread, for tests that make a step fail where it needs
// a large block of memory, as an address-space limit would. The operators new and delete of every
// executable that links vk_alloclimit check it; other threads and smaller blocks are not affected.
#pragma once

#include <cstddef>

namespace vk::test {

// From now on every allocation of at least Bytes made by the calling thread throws
// std::bad_alloc; 0 lifts the limit.
void SetThreadAllocationLimit(std::size_t Bytes);

// The limit for the life of the object, on the thread that made it.
class TThreadAllocationLimit {
 public:
  explicit TThreadAllocationLimit(std::size_t Bytes) { SetThreadAllocationLimit(Bytes); }
  ~TThreadAllocationLimit() { SetThreadAllocationLimit(0); }
  TThreadAllocationLimit(const TThreadAllocationLimit&) = delete;
  TThreadAllocationLimit& operator=(const TThreadAllocationLimit&) = delete;
};

}  // namespace vk::test
