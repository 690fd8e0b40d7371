#pragma once
// A vector whose resize() leaves new trivial elements uninitialised, for buffers that are
// written right after they grow: zero-filling megabytes per picture costs as much as the writes.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kwz-core/src/page_allocator.h"

namespace kwz::core {

// `Base` provides the storage (std::allocator, or PageAllocator for blocks of megabytes).
template <class T, template <class> class Base = std::allocator>
struct DefaultInitAllocator : Base<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U, Base>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U, Base>&) noexcept {}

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
// The same in page-mapped storage: a new block of megabytes costs a few page faults.
template <class T>
using PagedUninitVector = std::vector<T, DefaultInitAllocator<T, PageAllocator>>;

}  // namespace kwz::core
