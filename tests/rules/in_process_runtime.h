// The probe's own code run in this process against OpenXR functions that answer from a
// behaviour and record every call they receive, in place of the loader: thousands of runs a
// second, each checked against the statement.
#pragma once

#include "rules/behaviour.h"
#include "rules/run_record.h"

// Runs the probe as main() does, with the behaviour's command line, and records the run.
RunRecord runInProcess(const RuntimeBehaviour& behaviour);
