#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/path_name.h"
#include "platform/host.h"

namespace platform {

namespace {

// The folder of the running binary, from the kernel (argv[0] may be a bare name or a link).
std::string binary_folder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return ".";
  path.resize(static_cast<std::size_t>(n));
  return std::string(common::folder_of(path));
}

}  // namespace

std::string module_folder() {
  return (std::filesystem::path(binary_folder()) / MUSIC_MODULE_DIR).lexically_normal().string();
}

void* module_entry(const std::string& file_name, const char* entry, const std::string& what) {
  const std::string path = module_folder() + "/" + file_name;
  // RTLD_LOCAL: what a module holds stays its own; it is never closed, as its libraries
  // may have threads of their own running.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw SetupFailed("cannot load " + what + " (" + (reason != nullptr ? reason : path) + ")");
  }
  void* address = ::dlsym(handle, entry);
  if (address == nullptr) {
    throw SetupFailed("cannot load " + what + " (" + path + " has no " + entry + ")");
  }
  return address;
}

}  // namespace platform
