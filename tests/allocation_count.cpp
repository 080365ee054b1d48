// The replaced operator new and delete of the unit tests, on malloc and free; the count is kept
// in a file of its own so that no test's code sees both sides of the pair.
#include "tests/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> Allocations{0};
std::atomic<long> FailingAllocation{0};

}  // namespace

long AllocationCount() { return Allocations; }

void FailAllocation(long nth) { FailingAllocation = nth == 0 ? 0 : Allocations + nth; }

void* operator new(std::size_t size) {
  if (++Allocations == FailingAllocation) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
