// A vector's allocator for room that is written right after it is made.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace tapsmith::inspect {

// Leaves the elements that a vector's resize() adds uninitialized: the
// decoders write every wave they make room for, so zeroing them first would
// only be a second pass over the memory.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace tapsmith::inspect
