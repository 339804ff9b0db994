// Files and folders on Windows: the wide kernel32 functions, paths converted from UTF-8.
// Reparse points (symbolic links, junctions) are links: removed as links, never entered.
#include "../Files.h"

#include <string>

#include "../FilesShared.h"
#include "../Paths.h"
#include "WinText.h"

namespace {

std::string Cause(DWORD Err) { return SystemErrorText(Err); }

struct THandle {
  HANDLE H = INVALID_HANDLE_VALUE;
  THandle() = default;
  explicit THandle(HANDLE Value) : H(Value) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Close(); }
  bool Valid() const { return H != INVALID_HANDLE_VALUE && H != nullptr; }
  // Closes now; the error of a failed close, else 0.
  DWORD Close() {
    const HANDLE h = H;
    H = INVALID_HANDLE_VALUE;
    return h != INVALID_HANDLE_VALUE && h != nullptr && !CloseHandle(h) ? GetLastError() : 0;
  }
};

struct TFind {
  HANDLE H = INVALID_HANDLE_VALUE;
  ~TFind() {
    if (H != INVALID_HANDLE_VALUE) FindClose(H);
  }
};

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD Attributes(const std::string& Path) {
  return Path.empty() ? kNoAttributes : GetFileAttributesW(WideText(Path).c_str());
}

// Opens what Path leads to (links followed) for its attributes and identity only.
HANDLE OpenForInfo(const std::string& Path) {
  return CreateFileW(WideText(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes of what Path leads to: a link's own attributes say nothing of its target.
DWORD TargetAttributes(const std::string& Path) {
  const DWORD attr = Attributes(Path);
  if (attr == kNoAttributes || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return attr;
  THandle h(OpenForInfo(Path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.Valid() || !GetFileInformationByHandle(h.H, &info)) return kNoAttributes;
  return info.dwFileAttributes;
}

bool IsLinkAttr(DWORD Attr) { return Attr != kNoAttributes && (Attr & FILE_ATTRIBUTE_REPARSE_POINT); }
bool IsDirAttr(DWORD Attr) { return Attr != kNoAttributes && (Attr & FILE_ATTRIBUTE_DIRECTORY); }

bool WriteAll(HANDLE File, const char* Data, std::size_t Size, DWORD& Err) {
  while (Size > 0) {
    const DWORD chunk = Size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Size);
    DWORD written = 0;
    if (!WriteFile(File, Data, chunk, &written, nullptr) || written == 0) {
      Err = GetLastError();
      if (!Err) Err = ERROR_DISK_FULL;
      return false;
    }
    Data += written;
    Size -= written;
  }
  return true;
}

// Where the root of Path ends ("C:\", "\\server\share\", "\"): folders before it are never created.
std::size_t RootLength(const std::string& Path) {
  if (Path.size() >= 2 && Path[1] == ':') return Path.size() >= 3 && IsPathDelimiter(Path[2]) ? 3 : 2;
  if (Path.size() >= 2 && IsPathDelimiter(Path[0]) && IsPathDelimiter(Path[1])) {
    // \\server\share\ ; the share is part of the root.
    std::size_t pos = 2, parts = 0;
    while (pos < Path.size() && parts < 2) {
      if (IsPathDelimiter(Path[pos])) ++parts;
      ++pos;
    }
    return pos;
  }
  return !Path.empty() && IsPathDelimiter(Path[0]) ? 1 : 0;
}

}  // namespace

bool FileExists(const std::string& Path) {
  const DWORD attr = TargetAttributes(Path);
  return attr != kNoAttributes && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& Path) { return IsDirAttr(TargetAttributes(Path)); }

bool IsSymbolicLink(const std::string& Path) { return IsLinkAttr(Attributes(Path)); }

bool GetFileIdentity(const std::string& Path, TFileIdentity& Identity) {
  if (Path.empty()) return false;
  THandle h(OpenForInfo(Path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.Valid() || !GetFileInformationByHandle(h.H, &info)) return false;
  Identity.Volume = info.dwVolumeSerialNumber;
  Identity.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IsSameFile(const std::string& A, const std::string& B) {
  TFileIdentity a, b;
  return GetFileIdentity(A, a) && GetFileIdentity(B, b) && a == b;
}

bool CreateDir(const std::string& Path) { return !Path.empty() && CreateDirectoryW(WideText(Path).c_str(), nullptr); }

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  const std::size_t root = RootLength(p);
  while (p.size() > root && p.size() > 1 && IsPathDelimiter(p.back())) p.pop_back();
  if (DirectoryExists(p)) return true;
  for (std::size_t pos = root; pos < p.size(); ++pos) {
    if (!IsPathDelimiter(p[pos]) || pos == 0) continue;
    const std::string parent = p.substr(0, pos);
    if (!DirectoryExists(parent)) CreateDirectoryW(WideText(parent).c_str(), nullptr);
  }
  CreateDirectoryW(WideText(p).c_str(), nullptr);
  return DirectoryExists(p);
}

bool RemoveDir(const std::string& Path) { return !Path.empty() && RemoveDirectoryW(WideText(Path).c_str()); }

bool RemoveFile(const std::string& Path) {
  const DWORD attr = Attributes(Path);
  if (attr == kNoAttributes) return false;
  // A junction or a link to a folder is removed as the link it is.
  if (IsDirAttr(attr)) return IsLinkAttr(attr) && RemoveDirectoryW(WideText(Path).c_str());
  return DeleteFileW(WideText(Path).c_str());
}

bool RenameFile(const std::string& From, const std::string& To) {
  return !From.empty() && !To.empty() &&
         MoveFileExW(WideText(From).c_str(), WideText(To).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void DeleteTree(const std::string& Folder) {
  // A link given as Folder itself (no final separator) is not entered, as on POSIX.
  const DWORD attr = Attributes(Folder);
  if (!IsDirAttr(attr) || (IsLinkAttr(attr) && !IsPathDelimiter(Folder.back()))) return;
  // The folder goes after the enumeration has ended (TFind, declared later), also when deleting an
  // entry throws; the removal fails harmlessly while an entry survived.
  struct TRemoveLast {
    const std::string& Folder;
    bool Armed = false;
    ~TRemoveLast() {
      if (Armed) RemoveDirectoryW(WideText(Folder).c_str());
    }
  } removeLast{Folder};
  WIN32_FIND_DATAW data{};
  TFind find;
  find.H = FindFirstFileExW(WideText(Folder + "\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find.H == INVALID_HANDLE_VALUE) return;
  removeLast.Armed = true;
  do {
    const std::wstring wname = data.cFileName;
    if (wname == L"." || wname == L"..") continue;
    // Joined as they come: the module folder's path ends with "\", giving "\\", which Windows takes.
    const std::string path = Folder + "\\" + Utf8Text(wname);
    const DWORD a = data.dwFileAttributes;
    if (IsDirAttr(a) && !IsLinkAttr(a))
      DeleteTree(path);
    else if (IsDirAttr(a))
      RemoveDirectoryW(WideText(path).c_str());  // a junction or folder link: the link only
    else
      DeleteFileW(WideText(path).c_str());  // a failure (read-only, in use) leaves the entry
  } while (FindNextFileW(find.H, &data));
}

void WriteFileBytes(const std::string& Path, const void* Data, std::size_t Size) {
  const std::wstring wide = WideText(Path);
  THandle f(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.Valid()) throw EFileError("Cannot create file \"" + Path + "\". " + Cause(GetLastError()));
  DWORD err = 0;
  if (!WriteAll(f.H, static_cast<const char*>(Data), Size, err) || (err = f.Close()) != 0) {
    f.Close();
    DeleteFileW(wide.c_str());
    throw EFileError("Cannot write file \"" + Path + "\". " + Cause(err));
  }
}

std::string ReadFileBytes(const std::string& Path) {
  THandle f(CreateFileW(WideText(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.Valid()) throw EFileError("Cannot open file \"" + Path + "\". " + Cause(GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.H, buf, sizeof buf, &n, nullptr))
      throw EFileError("Cannot read file \"" + Path + "\". " + Cause(GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

TDurableWrite::TDurableWrite(const std::string& Path) : FPath(Path) {
  DWORD err = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS); ++attempt) {
    std::string temp = NextDurableTempName(Path);
    // Not shared: nobody reads a document while it is written.
    const HANDLE h =
        CreateFileW(WideText(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FHandle = reinterpret_cast<intptr_t>(h);
      FTemp = std::move(temp);
      return;
    }
    err = GetLastError();
  }
  throw EFileError("Cannot create file \"" + Path + "\". " + Cause(err));
}

TDurableWrite::~TDurableWrite() {
  if (FHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
  if (!FTemp.empty()) DeleteFileW(WideText(FTemp).c_str());
}

void TDurableWrite::Write(const char* Data, std::size_t Size) {
  DWORD err = 0;
  if (!WriteAll(reinterpret_cast<HANDLE>(FHandle), Data, Size, err))
    throw EFileError("Cannot write file \"" + FPath + "\". " + Cause(err));
}

void TDurableWrite::Commit() {
  THandle file(reinterpret_cast<HANDLE>(FHandle));
  FHandle = -1;
  DWORD err = FlushFileBuffers(file.H) ? 0 : GetLastError();
  if (const DWORD closeErr = file.Close(); !err) err = closeErr;
  if (err) throw EFileError("Cannot write file \"" + FPath + "\". " + Cause(err));
  // WRITE_THROUGH: the call returns once the rename is on the disk, which stands in for flushing
  // the folder (Windows offers no flush of a folder).
  if (!MoveFileExW(WideText(FTemp).c_str(), WideText(FPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw EFileError("Cannot create file \"" + FPath + "\". " + Cause(GetLastError()));
  FTemp.clear();
}

void CopyFileDurably(const std::string& From, const std::string& To) {
  THandle in(CreateFileW(WideText(From).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.Valid()) throw EFileError("Cannot open file \"" + From + "\". " + Cause(GetLastError()));
  TDurableWrite out(To);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.H, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      throw EFileError("Cannot read file \"" + From + "\". " + Cause(GetLastError()));
    if (n == 0) break;
    out.Write(buffer.data(), n);
  }
  out.Commit();
}

bool SyncToDisk(const std::string& Path) {
  // Flushing needs write access; the folder entry of an existing file is already on the disk.
  THandle f(CreateFileW(WideText(Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return f.Valid() && FlushFileBuffers(f.H);
}

bool ListDirectory(const std::string& Folder, std::vector<TDirEntry>& Entries) {
  Entries.clear();
  WIN32_FIND_DATAW data{};
  TFind find;
  find.H = FindFirstFileExW(WideText(JoinPath(Folder, "*")).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                            nullptr, 0);
  if (find.H == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring wname = data.cFileName;
    if (wname == L"." || wname == L"..") continue;
    TDirEntry entry;
    entry.Name = Utf8Text(wname);
    entry.IsLink = IsLinkAttr(data.dwFileAttributes);
    entry.IsDir = IsDirAttr(data.dwFileAttributes) && !entry.IsLink;
    Entries.push_back(std::move(entry));
  } while (FindNextFileW(find.H, &data));
  return true;
}
