// The worklet's thread in the program's module (the shared rings' way): the worklet makes a
// second instance of the program's module on the program's shared memory, which runs none
// of the program's constructors (the memory already holds what they made) but starts with
// the program thread's stack pointer and no thread-local storage of its own. Before its
// first call into C++ it moves its stack into a block the program's side allocated for it
// (the exported stackRestore and emscripten_stack_set_limits), then sets up its
// thread-local storage there too (sound_thread_enter). Nothing is allocated on the sound's
// thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void __wasm_init_tls(void* memory);

namespace {

// Far more than the renderer's calls take; the program's own stack is 1 MB.
constexpr std::size_t stack_size = 64 * 1024;

std::size_t tls_offset() {
  const std::size_t align = __builtin_wasm_tls_align();
  return (stack_size + align - 1) / align * align;
}

}  // namespace

extern "C" {

/// The program's side: a block for the sound's thread, its stack below and its
/// thread-local storage above (kept for the page's life: one per worklet).
__attribute__((used)) void* sound_thread_block() {
  const std::size_t align = std::max<std::size_t>(__builtin_wasm_tls_align(), 16);
  const std::size_t size = (tls_offset() + __builtin_wasm_tls_size() + align - 1) / align * align;
  return std::aligned_alloc(align, size);
}

/// The size of the block's stack, at its start (the stack grows down from block + size).
__attribute__((used)) double sound_thread_stack_size() { return static_cast<double>(stack_size); }

/// The sound's side, once its stack is in the block: its own thread-local storage.
__attribute__((used)) void sound_thread_enter(void* block) {
  __wasm_init_tls(static_cast<std::uint8_t*>(block) + tls_offset());
}

}  // extern "C"
