/*
 * Exits with the status that the run chosen by the arguments returns.
 */
#include "probe/probe.h"

int main(int argc, char** argv) {
    return runProbe(parseProbeMode(argc, argv));
}
