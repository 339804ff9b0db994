/*
 * Replaces the global operators new and delete with versions built on malloc and free, and turns
 * down a request that reaches the calling thread's limit before malloc is asked. The throwing
 * forms let std::bad_alloc out, while the nothrow forms catch it and return null.
 */
#include "AllocationLimit.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t tLimit = 0;

void* Allocate(std::size_t Bytes) {
  if (tLimit && Bytes >= tLimit) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory here; asking for one byte
  // gives a zero-sized new the non-null pointer it must return.
  if (void* p = std::malloc(Bytes ? Bytes : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void vk::test::SetThreadAllocationLimit(std::size_t Bytes) { tLimit = Bytes; }

// Every plain form of new and delete, so that each block goes back the way it came.
void* operator new(std::size_t Bytes) { return Allocate(Bytes); }
void* operator new[](std::size_t Bytes) { return Allocate(Bytes); }
void* operator new(std::size_t Bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t Bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
