#pragma once
// The thread environment block (TEB) that Windows code finds through the fs
// segment register: 32-bit Windows code reads %fs:0x18 for the block's own
// address, and the stand-in KERNEL32 keeps the thread's last error and TLS
// slots in it, where Windows keeps them. glibc's i386 TLS uses gs, so fs is
// free for this.

#include <cstddef>
#include <cstdint>

namespace oza::host {

// TlsAlloc's slots: the first 64 live in the TEB, the others in an array
// that the TEB points to.
inline constexpr std::size_t kTlsSlotCount = 64;
inline constexpr std::size_t kTlsExpansionSlotCount = 1024;

// The fields at their Windows offsets; the bytes between stay zero.
struct Teb {
  std::uint32_t exception_list;  // 0xFFFFFFFF: an empty SEH chain
  std::uint32_t stack_base;      // the stack's top
  std::uint32_t stack_limit;     // the stack's bottom
  std::uint8_t unused_0c[0x0C];
  Teb* self;
  std::uint32_t environment;
  std::uint32_t process_id;
  std::uint32_t thread_id;
  std::uint32_t rpc_handle;
  void** thread_local_storage;  // the images' implicit TLS blocks, by TLS index
  void* process_environment_block;
  std::uint32_t last_error;
  std::uint8_t unused_38[0xE10 - 0x38];
  void* tls_slots[kTlsSlotCount];
  std::uint8_t unused_f10[0xF94 - 0xF10];
  void** tls_expansion_slots;
  std::uint8_t unused_f98[0x1000 - 0xF98];
};
static_assert(offsetof(Teb, stack_base) == 0x04);
static_assert(offsetof(Teb, self) == 0x18);
static_assert(offsetof(Teb, process_id) == 0x20);
static_assert(offsetof(Teb, thread_local_storage) == 0x2C);
static_assert(offsetof(Teb, process_environment_block) == 0x30);
static_assert(offsetof(Teb, last_error) == 0x34);
static_assert(offsetof(Teb, tls_slots) == 0xE10);
static_assert(offsetof(Teb, tls_expansion_slots) == 0xF94);
static_assert(sizeof(Teb) == 0x1000);

// The TEB of the calling thread, installed on first use: an LDT entry whose
// base is the block, loaded into fs. Only the thread that installed it has
// it: Windows code runs on that one thread. Throws std::runtime_error when
// the kernel refuses the LDT entry.
Teb& fake_teb();

// Implicit TLS (an image's .tls section): gives `block` an index in the TEB's
// thread_local_storage array, or frees one. Throws std::runtime_error when
// every index is taken.
std::uint32_t add_implicit_tls(void* block);
void remove_implicit_tls(std::uint32_t index);

}  // namespace oza::host
