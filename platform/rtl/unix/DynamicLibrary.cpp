// Dynamic libraries and modules on POSIX.
#include "../DynamicLibrary.h"

#include <dlfcn.h>

namespace {

// Wraps dlopen, dlsym and dlclose; a failure puts its text in Error, which a success leaves as it
// was.
std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown cause";
}

}  // namespace

TLibraryHandle LoadDynamicLibrary(const std::string& Name, std::string& Error) {
  // Drops an error left by an earlier call, so that DlError cannot report it for this one.
  dlerror();
  void* h = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) Error = DlError();
  return h;
}

void* LibrarySymbol(TLibraryHandle Library, const char* Symbol, std::string& Error) {
  dlerror();
  // On glibc a null handle is RTLD_DEFAULT and would search the whole process, hence the test.
  void* p = Library ? dlsym(Library, Symbol) : nullptr;
  if (!p) Error = Library ? DlError() : "no library";
  return p;
}

void FreeDynamicLibrary(TLibraryHandle Library) {
  if (Library) dlclose(Library);
}

void* ModuleOfAddress(const void* Address) {
  Dl_info info{};
  if (dladdr(Address, &info) && info.dli_fbase) return info.dli_fbase;
  return nullptr;
}
