#pragma once
// Puts a routine at the host game's fixed HostMessage address in this
// process, so that the module's calls to HostMessage land in our code.

namespace oza::host {

using HostMessageRoutine = void (*)(const char* text);

// Maps the page that holds platform::kHostMessageAddress and writes there a
// stub that jumps to `routine`, which so receives the module's call with its
// argument as made (cdecl). The first call maps the stub for the rest of the
// process; later calls must pass the same routine. Throws std::runtime_error
// when the page is taken or cannot be mapped.
void map_host_message_stub(HostMessageRoutine routine);

}  // namespace oza::host
