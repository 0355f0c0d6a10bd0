// The console report: the only output of the probe, six kinds of line.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>

void writeRuntimeLine(const XrInstanceProperties& properties);
void writeDiscoveryLine(XrResult discoveryResult);
void writeHeadsetLine(const XrSystemProperties& properties);
void writeProfileLine(const char* profilePath, XrResult suggestionResult);
void writeSummaryLine(uint32_t acceptedCount);
void writeFailureLine(int32_t failureResult);
void writeOutOfMemoryLine();
