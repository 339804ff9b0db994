// The tests' OpenSSL files on Linux: the system's, found by their SONAMEs.
#include "../TestTlsFiles.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vk::testsys {

namespace {

// Real path of a system library by its SONAME, without mapping it: a library already in the
// process is asked for its path, any other is looked up in the usual folders.
std::string SystemLibraryPath(const char* Soname) {
  if (void* h = dlopen(Soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    link_map* lm = nullptr;
    dlinfo(h, RTLD_DI_LINKMAP, &lm);
    std::string name = lm->l_name;
    dlclose(h);
    char* real = realpath(name.c_str(), nullptr);
    std::string path = real ? real : name;
    free(real);
    return path;
  }
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/lib64", "/usr/lib",
                          "/lib", "/usr/local/lib"}) {
    std::string candidate = std::string(dir) + "/" + Soname;
    if (char* real = realpath(candidate.c_str(), nullptr)) {
      std::string path = real;
      free(real);
      return path;
    }
  }
  throw std::runtime_error(std::string("no system ") + Soname);
}

}  // namespace

std::string TlsCryptoFile() { return SystemLibraryPath("libcrypto.so.3"); }
std::string TlsLibraryFile() { return SystemLibraryPath("libssl.so.3"); }
std::string OtherLibraryFile() { return SystemLibraryPath("libstdc++.so.6"); }

bool LibraryFileLoaded(const std::string& Path) {
  std::ifstream in("/proc/self/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(Path) != std::string::npos;
}

}  // namespace vk::testsys
