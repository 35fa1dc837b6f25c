// The program binaries' shared main: reads the host options, builds the host they choose,
// runs the program in its frame and hands everything back.
#pragma once

#include "services/runtime.h"

namespace app {

/// Runs `program` with the host options in argv; returns the process exit status.
int launch(int argc, char** argv, const services::Program& program);

}  // namespace app
