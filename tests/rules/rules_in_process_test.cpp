// The probe's own code, in process, against generated runtime behaviour: every run as the rules
// fix it.

#include "rules/generated_check.h"
#include "rules/generators.h"
#include "rules/in_process_runtime.h"
#include "rules/statement.h"

namespace {

void runMatchesTheRules(const RuntimeBehaviour& behaviour) {
    const RunRecord expected = expectedRun(behaviour);
    RC_TAG(outcomeOf(expected));
    const std::string found = differences(expected, runInProcess(behaviour));
    if (!found.empty()) {
        RC_FAIL(found);
    }
}

TEST(GeneratedInProcess, EveryRunAsTheRulesFixIt) {
    checkGenerated([] { runMatchesTheRules(*anyBehaviour()); }, 3000);
}

} // namespace
