// A behaviour written as a script of the simulated runtime: what a failing generated case is
// shown as, and what the process driver hands to the simulated runtime.
#pragma once

#include "rules/behaviour.h"

#include <string>
#include <vector>

// Lines of the scenario language; what the simulated runtime cannot be told (the results and
// counts of enumeration, handle values, a count written back) as comments, for a reader.
// The extension lines list the behaviour's records, or `runtimeExtensions` where the runtime's own
// list differs from what the probe meets (through the loader, which adds to it).
std::string scenarioScript(const RuntimeBehaviour& behaviour,
                           const std::vector<std::string>* runtimeExtensions = nullptr);

// A text value of a scenario line: bytes that are not printable ASCII, and backslashes, escaped.
std::string scenarioText(const std::string& bytes);
