// Whether an address lies in the program's executable, for the recorders preloaded into the
// probe: code there is the probe's own (with whatever it links statically).
#pragma once

#include <cstdint>
#include <link.h>

namespace {

struct ProgramRange {
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
};

// The first object that dl_iterate_phdr reports is the program itself.
int measureProgram(dl_phdr_info* info, size_t, void* data) {
    auto& range = *static_cast<ProgramRange*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + header.p_vaddr;
            range.start = start < range.start ? start : range.start;
            range.end = start + header.p_memsz > range.end ? start + header.p_memsz : range.end;
        }
    }
    return 1;
}

bool inProgram(const void* address) {
    static ProgramRange range;
    if (range.end == 0) {
        dl_iterate_phdr(measureProgram, &range);
    }
    const auto value = reinterpret_cast<uintptr_t>(address);
    return value >= range.start && value < range.end;
}

} // namespace
