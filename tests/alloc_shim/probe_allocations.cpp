// Preloaded into the probe by tests: counts the heap allocations made by the probe's own code
// (calls of operator new from the program's executable, not from the C++ library, the loader or
// the runtime), can make one of them fail, and tells which of them are still held at the very
// end of the process, after every static object has been destroyed.
//   FAIL_PROBE_ALLOCATION=K        the K-th such allocation throws std::bad_alloc
//   PROBE_ALLOCATION_COUNT=<file>  two lines are written there at exit: the number of such
//                                  allocations, then the number of their blocks not released

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "program_range.h"

namespace {

long allocationsByProgram = 0;

// The blocks of the program's allocations that are not yet released; the probe holds a few dozen
// at most. An open-addressing table, since the shim itself must not allocate.
constexpr std::size_t heldCapacity = 4096;
const void* held[heldCapacity] = {};
long heldCount = 0;

std::size_t slotOf(const void* block) {
    return (reinterpret_cast<uintptr_t>(block) >> 4) % heldCapacity;
}

void hold(const void* block) {
    std::size_t slot = slotOf(block);
    while (held[slot] != nullptr) {
        slot = (slot + 1) % heldCapacity;
    }
    held[slot] = block;
    ++heldCount;
}

// Linear probing: the entries after a removed one move up to keep every chain unbroken.
void release(const void* block) {
    std::size_t slot = slotOf(block);
    while (held[slot] != block) {
        if (held[slot] == nullptr) {
            return; // not one of the program's
        }
        slot = (slot + 1) % heldCapacity;
    }
    held[slot] = nullptr;
    --heldCount;
    for (std::size_t next = (slot + 1) % heldCapacity; held[next] != nullptr;
         next = (next + 1) % heldCapacity) {
        const void* moved = held[next];
        held[next] = nullptr;
        --heldCount;
        hold(moved);
    }
}

long failingAllocation() {
    static const long failAt = [] {
        const char* text = std::getenv("FAIL_PROBE_ALLOCATION");
        return text == nullptr ? 0L : std::atol(text);
    }();
    return failAt;
}

__attribute__((destructor)) void reportCount() {
    if (const char* path = std::getenv("PROBE_ALLOCATION_COUNT")) {
        if (FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%ld\n%ld\n", allocationsByProgram, heldCount);
            std::fclose(file);
        }
    }
}

// The program's allocations, counted, held, and made to fail when told.
void* allocate(std::size_t size, const void* returnAddress) {
    const bool byProgram = inProgram(returnAddress);
    if (byProgram && ++allocationsByProgram == failingAllocation()) {
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    if (byProgram) {
        hold(memory);
    }
    return memory;
}

void deallocate(void* memory) {
    if (memory != nullptr) {
        release(memory);
    }
    std::free(memory);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
    return allocate(size, __builtin_return_address(0));
}

void operator delete(void* memory) noexcept {
    deallocate(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    deallocate(memory);
}
void operator delete[](void* memory) noexcept {
    deallocate(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    deallocate(memory);
}
