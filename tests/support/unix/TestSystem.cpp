// The tests' system services on Linux.
#include "../TestSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Files.h"
#include "ProcessInfo.h"

namespace vk::testsys {

const char* const PluginFileName = "libvarnikon.so";
const char* const HostFileName = "varnikon-host";

void SetEnv(const std::string& Name, const std::string& Value) { ::setenv(Name.c_str(), Value.c_str(), 1); }
void UnsetEnv(const std::string& Name) { ::unsetenv(Name.c_str()); }
std::string GetEnv(const std::string& Name) {
  const char* v = std::getenv(Name.c_str());
  // Building a std::string from a null pointer is undefined, hence the test.
  return v ? v : "";
}

std::string ExecutableFolder() {
  const std::string exe = GetExecutablePath();
  // Cuts at the last slash: "/build/bin/tests" gives "/build/bin".
  return exe.substr(0, exe.rfind('/'));
}

std::string MakeTempFolder(const std::string& Tag) {
  std::string tmpl = "/tmp/vk-" + Tag + "-XXXXXX";
  // mkdtemp writes the chosen letters over the X's in place, so it needs a writable buffer, and
  // tmpl holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void RemoveTempFolder(const std::string& Folder) {
  // Only paths that start with the prefix of MakeTempFolder are deleted; for any other, an empty
  // one included, the call does nothing.
  if (Folder.rfind("/tmp/vk-", 0) == 0) DeleteTree(Folder);
}

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    // Each entry of this folder is named after a thread id; the test skips "." and "..".
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

namespace {

TRunResult RunPipe(const std::string& Command) {
  TRunResult r;
  FILE* pipe = ::popen(Command.c_str(), "r");
  if (!pipe) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.Out.append(buf, n);
  const int st = ::pclose(pipe);
  // pclose gives a wait status, not an exit code. If the shell was ended by a signal, or pclose
  // itself failed with -1, Status becomes -1.
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string ShellQuote(const std::string& S) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: it's becomes 'it'\''s'.
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// The parentheses make the redirection cover the whole of Command; in "a; b" it would otherwise
// apply to b alone.
TRunResult RunShell(const std::string& Command) { return RunPipe("( " + Command + " ) </dev/null"); }

TRunResult RunProgram(const std::vector<std::string>& Args) {
  std::string cmd;
  // Appended in steps: GCC 12's -Wrestrict misreads "text" + std::string at -O2.
  for (const std::string& a : Args) {
    if (!cmd.empty()) cmd += ' ';
    cmd += ShellQuote(a);
  }
  return RunPipe(cmd + " </dev/null");
}

namespace {

bool SetImmutable(const std::string& Path, bool On) {
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that only the immutable bit changes and the file's other
  // attributes survive.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> CatchHostException(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool CanPinFiles() { return geteuid() == 0; }

bool SetUndeletable(const std::string& Path, bool On) {
  if (CanPinFiles()) return SetImmutable(Path, On);
  // Deleting an entry needs write permission on its folder, which 0555 takes away. Path must
  // therefore be the folder here, not the file in it.
  return chmod(Path.c_str(), On ? 0555 : 0755) == 0;
}

void SetPermissionBits(const std::string& Path, unsigned Mode) { chmod(Path.c_str(), static_cast<mode_t>(Mode)); }

std::shared_ptr<void> LimitFileSizes(std::size_t Bytes) {
  struct TLimit {
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
    explicit TLimit(std::size_t Bytes) {
      getrlimit(RLIMIT_FSIZE, &Old);
      // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends
      // the process; ignored, it leaves the write to fail with EFBIG. The destructor goes the
      // other way round, limit first.
      OldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = Old;
      // Only the soft limit is lowered. A process without privileges could not raise a lowered
      // hard limit again, and the destructor could not restore the old one.
      small.rlim_cur = Bytes;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TLimit() {
      setrlimit(RLIMIT_FSIZE, &Old);
      std::signal(SIGXFSZ, OldHandler);
    }
  };
  // The shared_ptr<void> still remembers how to destroy a TLimit, so releasing the last copy
  // restores the limit and the handler.
  return std::make_shared<TLimit>(Bytes);
}

std::shared_ptr<void> TrustRootInSystemStore(const std::string&) { return nullptr; }

bool DataFolderFollowsEnvironment() { return true; }
bool RunningUnderWine() { return false; }

}  // namespace vk::testsys
