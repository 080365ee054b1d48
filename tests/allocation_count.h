// The unit tests' operator new counts every allocation, so that a test can tell that a step
// allocated nothing.
#pragma once

long AllocationCount();
