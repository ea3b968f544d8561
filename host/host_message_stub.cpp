// The stub at HostMessage's address: seven bytes of i386 code in a page of
// their own.

#include "host_message_stub.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform.h"

namespace oza::host {

namespace {

#pragma pack(push, 1)
// mov eax, routine; jmp eax. EAX is free to clobber at a cdecl call, and a
// jump leaves the caller's return address and argument where they are.
struct JumpStub {
  std::uint8_t mov_eax = 0xB8;
  std::uint32_t routine;
  std::uint8_t jmp_eax[2] = {0xFF, 0xE0};
};
#pragma pack(pop)
static_assert(sizeof(JumpStub) == 7);

constinit HostMessageRoutine mapped_routine = nullptr;

}  // namespace

void map_host_message_stub(HostMessageRoutine routine) {
  if (mapped_routine != nullptr) {
    if (routine != mapped_routine)
      throw std::logic_error("the HostMessage stub already leads to another routine");
    return;
  }

  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t page = platform::kHostMessageAddress & ~(page_size - 1);
  // NOREPLACE: fail rather than overwrite whatever may already lie there.
  void* mapped = mmap(reinterpret_cast<void*>(page), page_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::runtime_error("cannot map the HostMessage page: " +
                             std::string(std::strerror(errno)));
  }
  if (mapped != reinterpret_cast<void*>(page)) {  // a kernel that took the address as a hint
    munmap(mapped, page_size);
    throw std::runtime_error("the HostMessage page was mapped elsewhere");
  }

  const JumpStub stub{.routine =
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(routine))};
  std::memcpy(reinterpret_cast<void*>(platform::kHostMessageAddress), &stub, sizeof stub);
  if (mprotect(mapped, page_size, PROT_READ | PROT_EXEC) != 0) {
    throw std::runtime_error("cannot make the HostMessage stub executable: " +
                             std::string(std::strerror(errno)));
  }
  mapped_routine = routine;
}

}  // namespace oza::host
