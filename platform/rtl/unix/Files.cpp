// Files and folders on POSIX.
#include "../Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../FilesShared.h"
#include "../Paths.h"

namespace {

// Queries, creates, lists, deletes, reads and writes files through POSIX calls. Queries and folder
// operations answer with a bool, while reading and writing contents throw EFileError with the
// system's text. WriteFileBytes overwrites in place; TDurableWrite instead fills a temporary file
// that replaces the target only in Commit, so its order is construct, Write as often as needed,
// then Commit once. CopyFileDurably runs that sequence over a source file. TFd and TDir release
// descriptors and streams when an exception leaves a function.
std::string Cause(int Err) { return std::strerror(Err); }

// Closes a descriptor on every path.
struct TFd {
  int Fd = -1;
  TFd() = default;
  explicit TFd(int F) : Fd(F) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  // Closes now; the error number of a failed close, else 0.
  int Close() {
    const int fd = Fd;
    // Cleared before the close, so that a second Close or the destructor cannot close a number the
    // system has given out again.
    Fd = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }
};

struct TDir {
  DIR* Dir = nullptr;
  ~TDir() {
    if (Dir) ::closedir(Dir);
  }
};

// Loops because write may take only part of the data: if 6 of 10 bytes go out, Data moves on by 6
// and 4 remain. A Size of 0 succeeds without a call.
bool WriteAll(int Fd, const char* Data, std::size_t Size, int& Err) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full disk is reported in its place.
      Err = n < 0 ? errno : ENOSPC;
      return false;
    }
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes the folder that holds Path, so that a rename into it outlives a power loss.
void SyncFolderOf(const std::string& Path) {
  const std::size_t slash = Path.find_last_of('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd >= 0) ::fsync(dir.Fd);
}

}  // namespace

bool FileExists(const std::string& Path) {
  struct stat st {};
  // stat follows links, so a dangling link does not exist here, and whatever is not a folder
  // counts as a file, devices included.
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymbolicLink(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && ::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Inode numbers are unique only within one device, so both are needed. Links are followed: a link
// and its target have the same identity.
bool GetFileIdentity(const std::string& Path, TFileIdentity& Identity) {
  struct stat st {};
  if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return false;
  Identity.Volume = static_cast<uint64_t>(st.st_dev);
  Identity.Index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool IsSameFile(const std::string& A, const std::string& B) {
  TFileIdentity a, b;
  return GetFileIdentity(A, a) && GetFileIdentity(B, b) && a == b;
}

bool CreateDir(const std::string& Path) { return !Path.empty() && ::mkdir(Path.c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (DirectoryExists(p)) return true;
  // Every prefix that ends before a "/" is a parent; create those that are missing, in order.
  for (std::size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    const std::string parent = p.substr(0, pos);
    // For "/a/b/c" this handles "/a", then "/a/b". Failures are ignored here, as the final
    // DirectoryExists decides; a folder that another process creates in between therefore counts
    // as success.
    if (!DirectoryExists(parent)) ::mkdir(parent.c_str(), 0777);
  }
  ::mkdir(p.c_str(), 0777);
  return DirectoryExists(p);
}

bool RemoveDir(const std::string& Path) { return !Path.empty() && ::rmdir(Path.c_str()) == 0; }

bool RemoveFile(const std::string& Path) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder passes the folder test and is unlinked,
  // leaving its target alone.
  if (Path.empty() || ::lstat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(Path.c_str()) == 0;
}

bool RenameFile(const std::string& From, const std::string& To) {
  // An existing file at To is replaced in one step; a move to another file system fails.
  return !From.empty() && !To.empty() && ::rename(From.c_str(), To.c_str()) == 0;
}

void DeleteTree(const std::string& Folder) {
  // O_NOFOLLOW: a link that took a sub-folder's place meanwhile is not entered. A trailing "/"
  // (the module folder's own path) still resolves a link, as that path is the machine's choice.
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The folder goes after its last entry and after the enumeration has ended, also when deleting an
  // entry throws; the removal fails harmlessly while an entry survived.
  struct TRemoveLast {
    const std::string& Folder;
    bool Armed = false;
    ~TRemoveLast() {
      if (Armed) ::rmdir(Folder.c_str());
    }
  } removeLast{Folder};
  // Must stay declared after removeLast: locals are destroyed in reverse order, so the stream
  // closes before the folder is removed.
  TDir scan;
  // On success the stream owns fd and closedir closes it; after a failure fd still has to be
  // closed by hand.
  scan.Dir = ::fdopendir(fd);
  if (!scan.Dir) {
    ::close(fd);
    return;
  }
  removeLast.Armed = true;
  while (const dirent* entry = ::readdir(scan.Dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Joined as they come: the module folder's path ends with "/", giving "//", which is harmless.
    const std::string path = Folder + "/" + name;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not report the type in the entry, so it is asked for separately; if
    // that fails, the entry is treated as no folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder)
      DeleteTree(path);
    else
      ::unlink(path.c_str());  // a link goes as a link; a failure leaves the entry
  }
}

void WriteFileBytes(const std::string& Path, const void* Data, std::size_t Size) {
  // O_TRUNC empties an existing file at once, so its old content is gone even if the write fails
  // later.
  TFd f(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.Fd < 0) throw EFileError("Cannot create file \"" + Path + "\". " + Cause(errno));
  int err = 0;
  if (!WriteAll(f.Fd, static_cast<const char*>(Data), Size, err) || (err = f.Close()) != 0) {
    // Does nothing when the failure came from the Close above, and err keeps the first cause.
    f.Close();
    ::unlink(Path.c_str());
    throw EFileError("Cannot write file \"" + Path + "\". " + Cause(err));
  }
}

std::string ReadFileBytes(const std::string& Path) {
  TFd f(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.Fd < 0) throw EFileError("Cannot open file \"" + Path + "\". " + Cause(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFileError("Cannot read file \"" + Path + "\". " + Cause(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TDurableWrite::TDurableWrite(const std::string& Path) : FPath(Path) {
  // Starts as EEXIST to enter the loop. A taken name leads to the next one, up to 100 tries;
  // another error ends the loop at once.
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string temp = NextDurableTempName(Path);
    // O_EXCL makes the open fail if the name exists, even as a link, so no other file is
    // overwritten.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FHandle = fd;
      FTemp = std::move(temp);
      return;
    }
    err = errno;
  }
  throw EFileError("Cannot create file \"" + Path + "\". " + Cause(err));
}

// Without a successful Commit this discards the temporary file and leaves the target as it was;
// after one, both members are cleared and nothing happens.
TDurableWrite::~TDurableWrite() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
}

void TDurableWrite::Write(const char* Data, std::size_t Size) {
  int err = 0;
  if (!WriteAll(static_cast<int>(FHandle), Data, Size, err))
    throw EFileError("Cannot write file \"" + FPath + "\". " + Cause(err));
}

void TDurableWrite::Commit() {
  // The descriptor passes to file, so the destructor will not close it again if a step below
  // throws.
  TFd file(static_cast<int>(FHandle));
  FHandle = -1;
  int err = ::fsync(file.Fd) != 0 ? errno : 0;
  // The close runs even after a failed flush, whose error then takes precedence.
  if (const int closeErr = file.Close(); !err) err = closeErr;
  if (err) throw EFileError("Cannot write file \"" + FPath + "\". " + Cause(err));
  // Renamed only after the flush; otherwise a power loss could leave the new name on incomplete
  // data.
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0)
    throw EFileError("Cannot create file \"" + FPath + "\". " + Cause(errno));
  FTemp.clear();
  SyncFolderOf(FPath);
}

void CopyFileDurably(const std::string& From, const std::string& To) {
  TFd in(::open(From.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd < 0) throw EFileError("Cannot open file \"" + From + "\". " + Cause(errno));
  // Created after the source has opened, so a missing source leaves no temporary file. If the loop
  // throws, the destructor removes it and To stays unchanged.
  TDurableWrite out(To);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in.Fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError("Cannot read file \"" + From + "\". " + Cause(errno));
    }
    if (n == 0) break;
    out.Write(buffer.data(), static_cast<std::size_t>(n));
  }
  out.Commit();
}

bool SyncToDisk(const std::string& Path) {
  TFd f(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.Fd < 0 || ::fsync(f.Fd) != 0) return false;
  SyncFolderOf(Path);
  return true;
}

bool ListDirectory(const std::string& Folder, std::vector<TDirEntry>& Entries) {
  Entries.clear();
  TDir d;
  d.Dir = ::opendir(Folder.c_str());
  if (!d.Dir) return false;
  const std::string base = IncludeTrailingPathDelimiter(Folder);
  while (const dirent* e = ::readdir(d.Dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry entry;
    entry.Name = name;
    struct stat st {};
    // Links are not followed: a link to a folder has IsLink set and IsDir false. An entry that
    // vanished meanwhile is still listed, with its default flags.
    if (::lstat((base + name).c_str(), &st) == 0) {
      entry.IsLink = S_ISLNK(st.st_mode);
      entry.IsDir = S_ISDIR(st.st_mode);
    }
    Entries.push_back(std::move(entry));
  }
  return true;
}
