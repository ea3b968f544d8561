// The stand-in "CWE" of the Windows test program: a real DLL named CWE.dll,
// found by the module's own GetModuleHandleW. Its RegisterDataFunc hands the
// module's RegisterContent to the test program's host, which connects first.
// Built a second time without the export, for a "CWE" that lacks it.

#include "extension_api.h"

namespace {

using RegisterDataFuncHandler = void (*)(oza::RegisterContentCallback register_content);

RegisterDataFuncHandler connected_host = nullptr;

}  // namespace

extern "C" {

__declspec(dllexport) void ConnectStandInHost(RegisterDataFuncHandler handler) {
  connected_host = handler;
}

#ifndef OZA_CWE_WITHOUT_EXPORT
__declspec(dllexport) void RegisterDataFunc(oza::RegisterContentCallback register_content) {
  connected_host(register_content);
}
#endif

}  // extern "C"
