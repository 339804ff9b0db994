// Shared by the two halves of the files unit (not an interface of its own): the names of the
// temporary files of durable writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A new temporary name beside Path for a durable write of this process: ".NAME.PID-N" followed by
// DurableTempSuffix, in Path's folder. The process id lets a later process tell a left-over file from
// one being written.
std::string NextDurableTempName(const std::string& Path);
// The writer's process id in a temporary name of ours; false for any other name.
bool DurableTempWriter(const std::string& Name, uint32_t& Pid);

// One durable write (each half has its own): a temporary file beside Path, created anew; Commit
// flushes it, renames it over Path and flushes that rename. Removed unless committed.
class TDurableWrite {
 public:
  explicit TDurableWrite(const std::string& Path);  // throws EFileError "Cannot create file ..."
  ~TDurableWrite();
  TDurableWrite(const TDurableWrite&) = delete;
  TDurableWrite& operator=(const TDurableWrite&) = delete;
  void Write(const char* Data, std::size_t Size);  // throws EFileError "Cannot write file ..."
  void Commit();

 private:
  std::string FPath;
  std::string FTemp;
  intptr_t FHandle = -1;  // of the temporary file
};
