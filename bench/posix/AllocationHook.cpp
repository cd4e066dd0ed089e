// Counts the heap allocations of the whole process while counting is on. glibc lets a
// program replace malloc by defining it; these definitions forward to glibc's own
// allocator and count on the way. operator new is replaced too, so that the count can
// say which allocations came through it (they are counted as mallocs as well).
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "BenchPlatform.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> mallocs{0};
std::atomic<uint64_t> news{0};
std::atomic<uint64_t> bytes{0};

void Count(size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        mallocs.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(size, std::memory_order_relaxed);
    }
}

void* New(size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        news.fetch_add(1, std::memory_order_relaxed);
    }
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    Count(size);
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    Count(size);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12; // ENOMEM
    }
    *result = pointer;
    return 0;
}

void free(void* pointer) {
    __libc_free(pointer);
}

} // extern "C"

void* operator new(size_t size) { return New(size); }
void* operator new[](size_t size) { return New(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return New(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { std::free(pointer); }

namespace zvbench {

bool AllocationCounting() { return true; }

void StartCountingAllocations() {
    mallocs = 0;
    news = 0;
    bytes = 0;
    counting = true;
}

void StopCountingAllocations(AllocationCounts& counts) {
    counting = false;
    counts.mallocs = mallocs;
    counts.news = news;
    counts.bytes = bytes;
}

} // namespace zvbench
