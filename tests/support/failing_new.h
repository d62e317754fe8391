#pragma once
// Replaces the global operator new/delete of a test executable (link
// failing_new.cpp) so that a test can make allocations fail on demand.
namespace failnew {

// After `count` more allocations every one fails; a negative count lifts the
// limit (the default).
void setBudget(long count);
// Takes one allocation from the budget; false when it is spent. For other
// allocators a test wants to fail alike (cJSON's hooks, say).
bool take();

}  // namespace failnew
