#pragma once
// Storage for module-level objects that hooks read.
//
// Hooks are never removed, so they keep running after the module's own
// DLL_PROCESS_DETACH (other modules' detach code calls CloseHandle, GDI and
// so on while the process ends). An object a hook touches must therefore
// outlive the run-time's static destruction: it is constructed in place at
// static-initialisation time and its destructor is never run.
#include <new>
#include <utility>

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) { new (storage_) T(std::forward<Args>(args)...); }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    ~Immortal() = default;  // deliberately leaves T alive

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};
