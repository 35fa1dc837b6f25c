// Modules: the parts of a host that need large libraries (the sound device's SDL, the
// window's SDL and X11) are shared objects of their own, loaded only by a run that uses
// them, so that a headless run, an export, --help and --version map none of those
// libraries. They lie in one folder found from the running binary's own place, the same
// way in the build tree and in an install (see module_folder).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace platform {

/// Every module's entry returns a table that starts with this number; a module from a
/// build whose tables differ is refused instead of called. Raise it when a table changes.
inline constexpr std::uint32_t module_interface = 1;

/// The modules' folder: MUSIC_MODULE_DIR (set by the build, relative to the folder that
/// holds the binaries) from the folder of the running binary.
std::string module_folder();

/// Loads `file_name` from the modules' folder (once: later calls find it loaded; it stays
/// for the process's life) and returns the address of its function `entry`. Throws
/// SetupFailed, one line naming `what` and the loader's reason, when it cannot.
void* module_entry(const std::string& file_name, const char* entry, const std::string& what);

/// A module: its file in the modules' folder, the function that returns its table, and
/// what a message calls it.
struct ModuleName {
  const char* file;
  const char* entry;
  const char* what;
};

/// A module's table: the interface number, then the one function the module offers,
/// `Signature`, which makes the thing the module is for (an encoder, a device, a host).
template <typename Signature>
struct ModuleTable {
  std::uint32_t interface;
  Signature* open;
};

/// The table of `module`: a struct whose first member is `std::uint32_t interface`. Throws
/// SetupFailed as module_entry does, and for a table of another interface.
template <typename Table>
const Table& load_module(const ModuleName& module) {
  using Entry = const Table* (*)();
  const Table* table = reinterpret_cast<Entry>(module_entry(module.file, module.entry, module.what))();
  if (table == nullptr || table->interface != module_interface) {
    throw SetupFailed("cannot load " + std::string(module.what) + " (" + module_folder() + "/" +
                      module.file + " is from another build)");
  }
  return *table;
}

}  // namespace platform
