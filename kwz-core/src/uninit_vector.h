#pragma once
// A vector whose resize() leaves new trivial elements uninitialised, for buffers that are
// written right after they grow: zero-filling megabytes per picture costs as much as the writes.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kwz::core {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    // Value-initialisation becomes default-initialisation; other constructions are unchanged.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        std::construct_at(p, std::forward<Args>(args)...);
    }
};

template <class T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace kwz::core
