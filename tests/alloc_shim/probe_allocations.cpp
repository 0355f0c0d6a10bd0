// Preloaded into the probe by tests: counts the heap allocations made by the probe's own code
// (calls of operator new from the program's executable, not from the C++ library, the loader or
// the runtime) and can make one of them fail.
//   FAIL_PROBE_ALLOCATION=K        the K-th such allocation throws std::bad_alloc
//   PROBE_ALLOCATION_COUNT=<file>  the number of such allocations is written there at exit

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#include <new>

namespace {

uintptr_t programStart = 0;
uintptr_t programEnd = 0;
long allocationsByProgram = 0;

// The first object that dl_iterate_phdr reports is the program itself.
int measureProgram(dl_phdr_info* info, size_t, void*) {
    programStart = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + header.p_vaddr;
            programStart = start < programStart ? start : programStart;
            programEnd = start + header.p_memsz > programEnd ? start + header.p_memsz : programEnd;
        }
    }
    return 1;
}

bool calledFromProgram(const void* returnAddress) {
    if (programEnd == 0) {
        dl_iterate_phdr(measureProgram, nullptr);
    }
    const auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return address >= programStart && address < programEnd;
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
            std::fprintf(file, "%ld\n", allocationsByProgram);
            std::fclose(file);
        }
    }
}

} // namespace

void* operator new(std::size_t size) {
    if (calledFromProgram(__builtin_return_address(0)) &&
        ++allocationsByProgram == failingAllocation()) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
