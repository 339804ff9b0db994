// What the tests need of the operating system beyond platform/: environment variables, temporary
// folders, the threads of this process, the Linux side's programs (the stack's mariadb client,
// curl, sh) and this build's own programs run from a test, the data folder the plug-in uses.
// Halves: unix/TestSystem.cpp (POSIX), win/TestSystem.cpp (Win32 under Wine: the stack and its tools
// are Linux-native, started through Wine's launching of Unix programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vk::testsys {

// "libvarnikon.so" / "varnikon.dll"; "varnikon-host" / "varnikon-host.exe".
extern const char* const PluginFileName;
extern const char* const HostFileName;

void SetEnv(const std::string& Name, const std::string& Value);
void UnsetEnv(const std::string& Name);
// The value, or empty when unset. (Under Wine a VK_NAME of the caller's environment arrives as
// VKENV_NAME, see scripts/wine-run.sh; GetEnv("VK_NAME") finds it.)
std::string GetEnv(const std::string& Name);

// The folder of this test program (where the build puts every binary), without a final separator.
std::string ExecutableFolder();

// A new empty folder "/tmp/vk-TAG-XXXXXX" (the same path for this build's programs and the Linux
// side's tools); RemoveTempFolder deletes such a folder with everything in it.
std::string MakeTempFolder(const std::string& Tag);
void RemoveTempFolder(const std::string& Folder);

// The ids of this process's threads.
std::set<std::string> ThreadIds();

struct TRunResult {
  int Status = -1;  // exit status; -1 when the program could not be run or did not end normally
  std::string Out;  // what it wrote to stdout
};
// Runs Command with the Linux side's /bin/sh, stdin from /dev/null, stderr where Command sends it
// (its own redirections work); waits for its end.
TRunResult RunShell(const std::string& Command);
// Runs one of this build's programs with these arguments (Args[0] the program's path).
TRunResult RunProgram(const std::vector<std::string>& Args);

// Runs Call, a call of the plug-in, and gives the message of the exception the plug-in passes to
// its host (PassExceptionToHost), or nothing when none came.
std::optional<std::string> CatchHostException(const std::function<void()>& Call);

// Makes a file (or on Linux a folder) impossible to delete, or possible again: Linux: for root,
// whom permissions do not stop, the immutable flag; for anyone else, a folder without write
// permission. Windows: the read-only attribute, which DeleteFileW respects.
bool SetUndeletable(const std::string& Path, bool On);
// SetUndeletable works on a single file in a folder that stays writable (root on Linux, Windows).
bool CanPinFiles();
// chmod on Linux; nothing on Windows, whose files have no permission bits.
void SetPermissionBits(const std::string& Path, unsigned Mode);

// Until the result is released, this process cannot grow a file past Bytes (a write beyond fails,
// no signal). Null where the system offers no such limit (Windows).
std::shared_ptr<void> LimitFileSizes(std::size_t Bytes);

// Puts the certificate of PemFile into the system's store of trusted roots until the result is
// released (Windows: the ROOT store). Null where the system's roots are OpenSSL's default paths
// (Linux), which a test must not change, or where the store takes no addition (Wine's ROOT store
// is the host's CA files).
std::shared_ptr<void> TrustRootInSystemStore(const std::string& PemFile);

// True when the plug-in's data folder follows PROGRAMDATA (Linux); false when it is the machine's
// common application-data folder whatever the environment says (Windows).
bool DataFolderFollowsEnvironment();
// Running under Wine (whose file links are Unix symbolic links, see the tests that skip).
bool RunningUnderWine();

}  // namespace vk::testsys
