/*
 * Fills one static thread block and points fs at it through the local descriptor table. The first
 * fake_teb call does this, and later calls return the same block. Implicit TLS blocks go into an
 * array that the block points to, which can be filled before or after the install.
 */
#include "fake_teb.h"

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oza::host {

namespace {

// fs selects LDT entry 0: index 0, table indicator 1 (the LDT), privilege 3.
constexpr unsigned kLdtEntry = 0;
constexpr std::uint16_t kFsSelector = (kLdtEntry << 3) | 0x4 | 0x3;

alignas(4096) constinit Teb teb{};
constinit std::array<void*, 64> implicit_tls{};
constinit bool installed = false;

void install() {
  pthread_attr_t attributes;
  void* stack = nullptr;
  std::size_t stack_size = 0;
  // Both stack bounds stay zero when the thread's attributes cannot be read.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &stack, &stack_size);
    pthread_attr_destroy(&attributes);
  }
  const auto stack_limit = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(stack));
  teb.exception_list = 0xFFFFFFFF;
  teb.stack_limit = stack_limit;
  teb.stack_base = stack_limit + static_cast<std::uint32_t>(stack_size);
  teb.self = &teb;
  teb.process_id = static_cast<std::uint32_t>(getpid());
  teb.thread_id = static_cast<std::uint32_t>(gettid());
  teb.thread_local_storage = implicit_tls.data();

  user_desc entry{};
  entry.entry_number = kLdtEntry;
  entry.base_addr = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&teb));
  // The limit is the last valid offset, here 0xFFF, counted in bytes because limit_in_pages stays
  // zero.
  entry.limit = sizeof(Teb) - 1;
  entry.seg_32bit = 1;
  entry.useable = 1;
  if (syscall(SYS_modify_ldt, 1, &entry, sizeof entry) != 0) {
    throw std::runtime_error("cannot install the fake TEB: modify_ldt: " +
                             std::string(std::strerror(errno)));
  }
  // Loading fs faults unless the descriptor is already in place. The flag is set last, so a failed
  // install is tried again.
  asm volatile("movw %w0, %%fs" : : "r"(kFsSelector));
  installed = true;
}

}  // namespace

Teb& fake_teb() {
  if (!installed)
    install();
  return teb;
}

std::uint32_t add_implicit_tls(void* block) {
  // Null marks a free index, so a null block would leave its index open to the next caller.
  const auto free_index = std::find(implicit_tls.begin(), implicit_tls.end(), nullptr);
  if (free_index == implicit_tls.end())
    throw std::runtime_error("every implicit TLS index is taken");
  *free_index = block;
  return static_cast<std::uint32_t>(free_index - implicit_tls.begin());
}

void remove_implicit_tls(std::uint32_t index) {
  // An index of 64 or more throws std::out_of_range.
  implicit_tls.at(index) = nullptr;
}

}  // namespace oza::host
