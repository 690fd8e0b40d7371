#include "kwz-core/src/page_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace kwz::core {
namespace {

constexpr size_t kHugePage = size_t{2} << 20, kSmallPage = 4096;
// From this on a block is rounded up to whole huge pages: the kernel grants one only where it
// is covered whole, and the few faults are worth the unused tail.
constexpr size_t kHugeFrom = size_t{1} << 20;
// Below this a block comes from the heap: a mapping of its own would cost more than it saves.
constexpr size_t kMinMapped = size_t{64} << 10;

// The sanitizers guard heap blocks only: under them every block stays on the heap so that a
// read past its end is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

size_t round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }
bool mapped(size_t bytes) { return !kHeapOnly && bytes >= kMinMapped; }
size_t mapped_size(size_t bytes) { return round_up(bytes, bytes >= kHugeFrom ? kHugePage : kSmallPage); }

// Maps `bytes` (a multiple of the page size), huge-page aligned from a huge page on; null on failure.
void* map_aligned(size_t bytes) {
    const size_t align = bytes >= kHugePage ? kHugePage : kSmallPage;
    const size_t extra = align - kSmallPage;
    void* raw = mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = round_up(start, align);
    if (aligned > start) munmap(raw, aligned - start);
    if (const size_t tail = start + extra - aligned) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    // Advice only: a refusal changes nothing.
    if (align == kHugePage) madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* page_allocate(size_t bytes) {
    if (!mapped(bytes)) return std::memset(::operator new(bytes), 0, bytes);
    if (void* p = map_aligned(mapped_size(bytes))) return p;
    throw std::bad_alloc();
}

bool large_blocks_mapped() { return !kHeapOnly; }

void page_free(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (mapped(bytes)) munmap(p, mapped_size(bytes));
    else ::operator delete(p);
}

}  // namespace kwz::core
