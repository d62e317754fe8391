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

// Calls `touch` in every operator new and delete from now on (null: none):
// an allocator that does more than allocate, as a system's may, such as
// changing the thread's last-error value.
void setSideEffect(void (*touch)());

}  // namespace failnew
