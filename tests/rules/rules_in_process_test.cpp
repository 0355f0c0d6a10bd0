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

#ifdef XYLOQ_CROSS_BUILT
constexpr int behaviours = 1000; // through qemu-user
#else
constexpr int behaviours = 3000;
#endif

TEST(GeneratedInProcess, EveryRunAsTheRulesFixIt) {
    checkGenerated([] { runMatchesTheRules(*anyBehaviour()); }, behaviours);
}

} // namespace
