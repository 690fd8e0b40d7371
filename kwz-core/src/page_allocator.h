#pragma once
// An allocator for per-picture arrays of megabytes: large blocks are mapped straight from the
// kernel, from 1 MB on in whole huge pages at a huge-page boundary with huge pages asked for, so that a new
// picture's buffers cost a few page faults rather than one per 4 KB on first touch (on a
// virtual machine each of those costs microseconds). Small blocks come from the heap.
#include <cstddef>
#include <new>

namespace kwz::core {

// Maps or allocates `bytes`, zeroed (mapped blocks come so from the kernel); throws
// std::bad_alloc when it cannot be had.
void* page_allocate(size_t bytes);
// Gives back a block page_allocate returned for the same `bytes`.
void page_free(void* p, size_t bytes) noexcept;
// False in sanitized builds, where every block stays on the heap.
bool large_blocks_mapped();

template <class T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(page_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { page_free(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const PageAllocator&, const PageAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace kwz::core
