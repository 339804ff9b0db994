// Writes the bytes of the resource TEXT to standard output.
#include <cstdio>

#include "Resources.h"

int main() {
  const TModuleResource r = LoadModuleResource("TEXT");
  return std::fwrite(r.Data, 1, r.Size, stdout) == r.Size ? 0 : 1;
}
