// The probe's rules as an executable statement: from a runtime's behaviour and the command line,
// everything that the rules fix about the run. Written from the rules themselves, apart from the
// probe's code: it shares only the OpenXR headers and the catalog's golden table.
#pragma once

#include "rules/behaviour.h"
#include "rules/run_record.h"

RunRecord expectedRun(const RuntimeBehaviour& behaviour);

// How the run ends, for the distribution of generated cases: its status, and for a failure the
// call that failed.
std::string outcomeOf(const RunRecord& run);

// The text of a name field as the runtime wrote it, read as the rules read it: up to its first
// NUL, and never past the field's end.
std::string nameInField(const std::string& written, std::size_t fieldSize);
