#include "probe/report.h"

#include <cstring>
#include <iostream>

namespace {

// A runtime that fills a name field to its end leaves no NUL: never read past the field.
template <std::size_t FieldSize> void writeBoundedText(const char (&field)[FieldSize]) {
    std::cout.write(field, static_cast<std::streamsize>(strnlen(field, FieldSize)));
}

// XrResult is a 32-bit enum; print it as the signed number it is, never by name.
int32_t asNumber(XrResult result) {
    return static_cast<int32_t>(result);
}

} // namespace

void writeRuntimeLine(const XrInstanceProperties& properties) {
    std::cout << "Runtime: ";
    writeBoundedText(properties.runtimeName);
    std::cout << " version=" << properties.runtimeVersion << "\n";
}

void writeDiscoveryLine(XrResult discoveryResult) {
    std::cout << "Headset discovery result=" << asNumber(discoveryResult) << "\n";
}

void writeHeadsetLine(const XrSystemProperties& properties) {
    std::cout << "Headset: ";
    writeBoundedText(properties.systemName);
    std::cout << "\n";
}

void writeProfileLine(const char* profilePath, XrResult suggestionResult) {
    std::cout << profilePath << " result=" << asNumber(suggestionResult) << "\n";
}

void writeSummaryLine(uint32_t acceptedCount) {
    std::cout << "Accepted profiles=" << acceptedCount
              << "; binding probe only, no session or stereo validation\n";
}

// Standard error is unit-buffered and tied to standard output, so any report text still
// pending is flushed first and this line comes last even on a shared console.
void writeFailureLine(int32_t failureResult) {
    std::cerr << "Probe failed OpenXR=" << failureResult << "\n";
}

void writeOutOfMemoryLine() {
    std::cerr << "Probe failed: out of memory\n";
}
