// Helpers shared by the services' tests and the programs' tests. Header only: used by tests,
// never by a program.
#pragma once

#include <functional>

#include "services/program_end.h"

namespace services {

/// The run-time error number `call` raised, or 0 when it returned.
inline int error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunTimeError& error) {
    return error.number();
  }
  return 0;
}

}  // namespace services
