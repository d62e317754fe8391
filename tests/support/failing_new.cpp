/*
 * Swaps the global operator new and delete for malloc/free wrappers that first run the hook set by
 * setSideEffect. New also asks take() for one unit of the atomic budget from setBudget, and throws
 * std::bad_alloc when it refuses.
 */
#include "support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

// operator new and delete below are a matching malloc/free pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace failnew {
namespace {
std::atomic<long> budget{-1};
std::atomic<void (*)()> sideEffect{nullptr};

void touch()
{
    if (void (*f)() = sideEffect.load())
        f();
}
}  // namespace

void setSideEffect(void (*f)()) { sideEffect = f; }

void setBudget(long count) { budget = count; }

bool take()
{
    if (budget.load() < 0)
        return true;
    // fetch_sub returns the value before the decrement, so a budget of 1 lets exactly one
    // allocation through and leaves 0.
    return budget.fetch_sub(1) > 0;
}

}  // namespace failnew

void* operator new(size_t n)
{
    failnew::touch();
    if (!failnew::take())
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    failnew::touch();
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    failnew::touch();
    std::free(p);
}
