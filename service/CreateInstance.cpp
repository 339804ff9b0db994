// The plug-in's only export.
#include "VarnikonMain.h"

extern "C" VK_EXPORT void VK_STDCALL CreateInstance(IVarnikonService** Target) {
  if (!Target) return;
  // Whatever the variable held is overwritten, not released: it is an out parameter.
  *Target = nullptr;
  try {
    auto* service = new TVarnikon();
    service->AddRef();
    *Target = service;
  } catch (...) {
    // Nothing may unwind into the host through a C entry point; the variable stays null.
  }
}
