/*
 * Wraps POSIX calls on files and folders, keeping no state between calls. The queries, the
 * operations on a single entry and the folder listing report failure as false, while reading,
 * writing and copying contents throw EFileError with the path and the system's error text.
 * Descriptors and directory streams are held by small owner structs, so an early return or a throw
 * still closes them.
 */
#include "FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Cause(int Err) { return std::strerror(Err); }

// Closes a descriptor on every path.
struct TFd {
  // -1 means nothing is held. Code that closes the descriptor itself must reset this, or the
  // destructor would close the same number again.
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

struct TDir {
  DIR* Dir = nullptr;
  ~TDir() {
    if (Dir) ::closedir(Dir);
  }
};

}  // namespace

bool FileExists(const std::string& Path) {
  struct stat st {};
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

bool CreateDir(const std::string& Path) { return !Path.empty() && ::mkdir(Path.c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  // Trailing slashes go, so "a/b/" is handled as "a/b"; the size check keeps the root "/".
  std::string p = Path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (DirectoryExists(p)) return true;
  // Every prefix that ends before a "/" is a parent; create those that are missing, in order.
  for (std::size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    // For "/a/b/c" this gives "/a", then "/a/b"; searching from index 1 keeps the leading slash
    // from yielding an empty prefix.
    const std::string parent = p.substr(0, pos);
    // The result is ignored, since another process may create the folder first; the final
    // DirectoryExists decides.
    if (!DirectoryExists(parent)) ::mkdir(parent.c_str(), 0777);
  }
  ::mkdir(p.c_str(), 0777);
  return DirectoryExists(p);
}

bool RemoveDir(const std::string& Path) { return !Path.empty() && ::rmdir(Path.c_str()) == 0; }

bool DeleteFile(const std::string& Path) {
  struct stat st {};
  // lstat sees the link itself, so a link to a folder is removed and its target stays.
  if (Path.empty() || ::lstat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(Path.c_str()) == 0;
}

bool RenameFile(const std::string& From, const std::string& To) {
  return !From.empty() && !To.empty() && ::rename(From.c_str(), To.c_str()) == 0;
}

void WriteFileBytes(const std::string& Path, const void* Data, std::size_t Size) {
  TFd f;
  f.Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f.Fd < 0) throw EFileError("Cannot create file \"" + Path + "\". " + Cause(errno));
  const char* p = static_cast<const char*>(Data);
  std::size_t left = Size;
  while (left > 0) {
    const ssize_t n = ::write(f.Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so ENOSPC stands in. The cause is saved before close and
      // unlink can overwrite errno.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(f.Fd);
      f.Fd = -1;
      ::unlink(Path.c_str());
      throw EFileError("Cannot write file \"" + Path + "\". " + Cause(err));
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Closed by hand because a delayed write error may only show up in close, which the destructor
  // would ignore.
  const int fd = f.Fd;
  f.Fd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(Path.c_str());
    throw EFileError("Cannot write file \"" + Path + "\". " + Cause(err));
  }
}

std::string ReadFileBytes(const std::string& Path) {
  TFd f;
  f.Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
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

void CopyFileBytes(const std::string& From, const std::string& To) {
  // Reading comes first, so a failed read leaves To untouched.
  const std::string bytes = ReadFileBytes(From);
  WriteFileBytes(To, bytes);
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
    // If lstat fails, for instance because the entry has just vanished, the name is still listed
    // with both flags false.
    if (::lstat((base + name).c_str(), &st) == 0) {
      entry.IsLink = S_ISLNK(st.st_mode);
      entry.IsDir = S_ISDIR(st.st_mode);
    }
    Entries.push_back(std::move(entry));
  }
  return true;
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (!Path.empty() && Path.back() == '/') return Path;
  return Path + "/";
}
