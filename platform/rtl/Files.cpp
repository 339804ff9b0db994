// The part of the files unit that is the same on both systems.
#include "Files.h"

#include <atomic>

#include "FilesShared.h"
#include "Paths.h"
#include "ProcessInfo.h"

const std::string_view DurableTempSuffix = ".part";

std::string NextDurableTempName(const std::string& Path) {
  // One counter serves the whole process and is atomic, so threads writing the same Path at once
  // get different names.
  static std::atomic<unsigned> counter{0};
  std::size_t cut = Path.size();
  while (cut > 0 && !IsPathDelimiter(Path[cut - 1])) --cut;
  // In process 40, a first call with "d/7.png" gives "d/.7.png.40-0.part".
  return Path.substr(0, cut) + "." + Path.substr(cut) + "." + std::to_string(CurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1)) + std::string(DurableTempSuffix);
}

bool DurableTempWriter(const std::string& Name, uint32_t& Pid) {
  if (Name.size() < 2 || Name[0] != '.' || !Name.ends_with(DurableTempSuffix)) return false;
  const std::string_view stem(Name.data(), Name.size() - DurableTempSuffix.size());
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return false;
  // Searching back from the dash skips dots in the document's own name: ".7.png.40-3" yields 40.
  const std::size_t dot = stem.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == dash) return false;
  uint64_t pid = 0;
  for (std::size_t i = dot + 1; i < dash; ++i) {
    // Testing before each multiplication keeps pid from wrapping, however many digits follow; the
    // test after the loop catches a last digit that goes over.
    if (stem[i] < '0' || stem[i] > '9' || pid > 0xFFFFFFFFu) return false;
    pid = pid * 10 + static_cast<unsigned>(stem[i] - '0');
  }
  if (pid > 0xFFFFFFFFu) return false;
  Pid = static_cast<uint32_t>(pid);
  return true;
}

void CopyFileBytes(const std::string& From, const std::string& To) {
  // From is read whole before To is touched, so a failed read leaves To as it was.
  const std::string bytes = ReadFileBytes(From);
  WriteFileBytes(To, bytes);
}

void WriteFileDurably(const std::string& Path, std::string_view Bytes) {
  TDurableWrite file(Path);
  file.Write(Bytes.data(), Bytes.size());
  file.Commit();
}

void RemoveStaleTempFiles(const std::string& Folder) {
  std::vector<TDirEntry> entries;
  if (!ListDirectory(Folder, entries)) return;
  const uint32_t self = CurrentProcessId();
  for (const TDirEntry& e : entries) {
    uint32_t pid = 0;
    if (e.IsDir || e.IsLink || !DurableTempWriter(e.Name, pid)) continue;
    // Files of this process are spared, since another thread may still be writing them.
    if (pid != self && !ProcessIsRunning(pid)) RemoveFile(JoinPath(Folder, e.Name));
  }
}
