// Runtime behaviour generated, not listed: every class of answer to every call, with RapidCheck.
#pragma once

#include "rules/behaviour.h"

#include <rapidcheck.h>

#include <ostream>

// A value of [min, max), however small the case: RapidCheck scales a range by the case's size.
template <typename T> rc::Gen<T> anyIn(T min, T max) {
    return rc::gen::resize(100, rc::gen::inRange<T>(min, max));
}

// Any behaviour that a runtime can show to the probe in process, with no loader between them.
rc::Gen<RuntimeBehaviour> anyBehaviour();

// Results: mostly success, then every result that OpenXR names, qualified successes among them,
// and any 32-bit value, its edges included.
rc::Gen<XrResult> anyResult();
// A result for a call whose failure the run must get past to reach later calls: success more
// often.
rc::Gen<XrResult> mostlySuccess();

// An extension name in every relation to the names that the catalog requires: the exact name,
// another letter case, a prefix, a longer name, a byte changed, the name then NUL and other bytes,
// names at the field's bounds, and any bytes.
rc::Gen<std::string> extensionName();

// Text of any bytes for a name field of this size, at and around its bounds.
rc::Gen<std::string> nameBytes(std::size_t fieldSize);

// Any 64-bit value, its edges and both halves' edges more often.
rc::Gen<uint64_t> anyValue();

// Any command line: the option alone, beside others, in other forms; nothing; anything.
rc::Gen<std::vector<std::string>> commandLine();

// What a failing generated behaviour is shown as: the command line, then a script in the
// simulated runtime's scenario language where it can say it, comments for the rest.
void showValue(const RuntimeBehaviour& behaviour, std::ostream& os);
