// Runs a RapidCheck property as a Google Test over a number of generated cases: the count is
// the driver's own unless XYLOQ_GENERATED_RUNS raises it for a long run; the seed is printed,
// and RC_PARAMS="seed=N" repeats a run.
#pragma once

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

template <typename Testable> void checkGenerated(Testable&& testable, int runs) {
    if (const char* asked = std::getenv("XYLOQ_GENERATED_RUNS"); asked != nullptr && *asked) {
        runs = std::atoi(asked);
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    rc::detail::TestMetadata metadata;
    metadata.id = std::string(test->test_suite_name()) + "/" + test->name();
    metadata.description = test->name();
    rc::detail::TestParams params = rc::detail::configuration().testParams;
    params.maxSuccess = runs;
    std::cout << "generated behaviours: " << runs << ", seed " << params.seed
              << " (RC_PARAMS=\"seed=" << params.seed << "\" repeats them)" << std::endl;
    const rc::detail::TestResult result =
        rc::detail::checkTestable(std::forward<Testable>(testable), metadata, params);
    std::ostringstream message;
    rc::detail::printResultMessage(result, message);
    if (!result.template is<rc::detail::SuccessResult>()) {
        FAIL() << message.str() << "\nseed " << params.seed;
    }
    std::cout << message.str() << std::endl; // how the generated runs ended
}
