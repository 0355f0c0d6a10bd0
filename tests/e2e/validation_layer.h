// What the Khronos core validation layer adds to a run's output.
#pragma once

#include <sstream>
#include <string>

// Newer layers announce their own start and end on standard output, as debug messages
// ("[time][VALID_DEBUG|...]"); those lines are the layer's, not the probe's. Any other message of
// the layer, an error or a warning, stays in the text and so breaks an exact report.
inline std::string withoutLayerDebugLines(const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (!(line.rfind("[", 0) == 0 && line.find("][VALID_DEBUG|") != std::string::npos)) {
            kept += line + "\n";
        }
    }
    return kept;
}
