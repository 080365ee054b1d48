// The unit tests' operator new counts every allocation, so that a test can tell that a step
// allocated nothing, and can fail one of them, so that a test can meet memory running out.
#pragma once

long AllocationCount();

// The nth allocation from now on throws std::bad_alloc, and only that one; 0 fails none.
void FailAllocation(long nth);
