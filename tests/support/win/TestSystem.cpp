// The tests' system services on Windows, run under Wine. The Linux side's programs are started
// through Wine's launching of Unix programs, which passes neither their output nor their exit status
// back: a script writes both into files, the status file last (renamed into place), and the test
// waits for that file.
#include "../TestSystem.h"

#include <windows.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "Files.h"
#include "HostException.h"
#include "ProcessInfo.h"
#include "UnicodeText.h"

namespace vk::testsys {

// Gives the tests process-level helpers on the Windows API: environment, temporary folders, child
// processes, file attributes, a catcher for the plug-in's exception and a trusted root
// certificate. Paths and names arrive as UTF-8 and go through W for the wide calls. RunShell takes
// its result from files in a MakeTempFolder folder, RunProgram from a pipe and the process handle;
// both return the untouched TRunResult when the start fails. Folders, handles and the exception
// handler are released by destructors, so early returns release them too.
const char* const PluginFileName = "varnikon.dll";
const char* const HostFileName = "varnikon-host.exe";

namespace {

std::wstring W(const std::string& S) {
  const std::u16string u = Utf8ToUtf16(S);
  return std::wstring(u.begin(), u.end());
}

// Quotes one argument for a Windows command line (the rules CommandLineToArgvW reads).
std::wstring QuoteArg(const std::wstring& A) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!A.empty() && A.find_first_of(L" \t\"") == std::wstring::npos) return A;
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : A) {
    if (c == L'\\') {
      ++slashes;
    } else {
      // Backslashes are special just before a quote: in a\"b the one counted becomes three and
      // then the quote follows, while before another character the run is written as it was.
      q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') q += c;
  }
  // A run at the end stands before the closing quote, so it is doubled to keep that quote a
  // delimiter.
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// Closes its handle when it leaves scope. Both failure values are skipped, since
// CreateToolhelp32Snapshot reports failure with INVALID_HANDLE_VALUE while an unfilled handle is
// null. One owner per handle: a copy would close it twice.
struct THandle {
  HANDLE H = nullptr;
  ~THandle() {
    if (H && H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
};

}  // namespace

void SetEnv(const std::string& Name, const std::string& Value) {
  // Both the C runtime's copy and the process's block (OpenSSL reads the latter).
  _putenv_s(Name.c_str(), Value.c_str());
  SetEnvironmentVariableW(W(Name).c_str(), W(Value).c_str());
}

void UnsetEnv(const std::string& Name) {
  _putenv_s(Name.c_str(), "");
  SetEnvironmentVariableW(W(Name).c_str(), nullptr);
}

std::string GetEnv(const std::string& Name) {
  const char* v = std::getenv(Name.c_str());
  // An unset VK_ name is looked up again under VKENV_: VK_DB becomes VKENV_DB. Unset and empty
  // give the caller the same empty text.
  if (!v && Name.rfind("VK_", 0) == 0) v = std::getenv(("VKENV_" + Name.substr(3)).c_str());
  return v ? v : "";
}

std::string ExecutableFolder() {
  const std::string exe = GetExecutablePath();
  return exe.substr(0, exe.find_last_of("\\/"));
}

std::string MakeTempFolder(const std::string& Tag) {
  static std::mt19937 gen(std::random_device{}() ^ GetCurrentProcessId());
  static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // RunShell uses this same text as a Unix path in its script, so it has no drive letter and
    // must name the same folder on both sides.
    std::string path = "/tmp/vk-" + Tag + "-";
    for (int i = 0; i < 6; ++i) path += chars[gen() % 36];
    // Creation fails for a name that exists, so a returned folder is new; a clash costs one of the
    // hundred attempts.
    if (CreateDirectoryW(W(path).c_str(), nullptr)) return path;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

void RemoveTempFolder(const std::string& Folder) {
  if (Folder.rfind("/tmp/vk-", 0) == 0) DeleteTree(Folder);
}

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  THandle snap{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
  if (snap.H == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  for (BOOL ok = Thread32First(snap.H, &e); ok; ok = Thread32Next(snap.H, &e))
    if (e.th32OwnerProcessID == self) ids.insert(std::to_string(e.th32ThreadID));
  return ids;
}

TRunResult RunShell(const std::string& Command) {
  TRunResult r;
  const std::string dir = MakeTempFolder("sh");
  struct TCleanup {
    const std::string& Dir;
    ~TCleanup() { RemoveTempFolder(Dir); }
  } cleanup{dir};
  // The parentheses make a subshell, so exit 3 inside Command ends just that and $? still records
  // 3. Standard error is not captured. Without the rename the wait could see an empty status file,
  // which atoi would read as 0.
  WriteFileBytes(dir + "/run.sh", "( " + Command + " ) </dev/null >'" + dir + "/out'\necho $? >'" + dir +
                                      "/status.tmp'\nmv '" + dir + "/status.tmp' '" + dir + "/status'\n");
  std::wstring cmd = L"/bin/sh " + W(dir + "/run.sh");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return r;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  // The status file appears once the command has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  const std::string status = dir + "/status";
  while (!FileExists(status)) {
    if (std::chrono::steady_clock::now() > deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.Out = ReadFileBytes(dir + "/out");
  r.Status = std::atoi(ReadFileBytes(status).c_str());
  return r;
}

TRunResult RunProgram(const std::vector<std::string>& Args) {
  TRunResult r;
  if (Args.empty()) return r;
  std::wstring cmd;
  for (const std::string& a : Args) cmd += (cmd.empty() ? L"" : L" ") + QuoteArg(W(a));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  THandle readEnd, writeEnd;
  if (!CreatePipe(&readEnd.H, &writeEnd.H, &sa, 0)) return r;
  // The child must inherit just the write end; the pipe was created with both ends inheritable.
  SetHandleInformation(readEnd.H, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = writeEnd.H;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(W(Args[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return r;
  THandle process{pi.hProcess}, thread{pi.hThread};
  // While the parent holds a write end, the read loop would not see the end of the pipe. The null
  // keeps the destructor from closing the handle again.
  CloseHandle(writeEnd.H);
  writeEnd.H = nullptr;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(readEnd.H, buf, sizeof buf, &n, nullptr) && n > 0) r.Out.append(buf, n);
  // The wait comes after the pipe is drained: a child blocked on a full pipe would not exit.
  WaitForSingleObject(process.H, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.H, &code)) r.Status = static_cast<int>(code);
  return r;
}

namespace {

// Vectored handlers see exceptions of the whole process, on the thread that raised them. This is
// set just on the thread inside CatchHostException, so exceptions of other threads pass on.
thread_local std::optional<std::string>* tCaught = nullptr;

// Takes the plug-in's exception on the thread that waits for it and lets the plug-in return.
LONG CALLBACK TakeHostException(EXCEPTION_POINTERS* Info) {
  const EXCEPTION_RECORD* r = Info->ExceptionRecord;
  if (!tCaught || r->ExceptionCode != HostExceptionCode || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  *tCaught = std::string(reinterpret_cast<const char*>(r->ExceptionInformation[0]), r->ExceptionInformation[1]);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// Empty when Call raised nothing; a second exception replaces the first. Calls must not nest on
// one thread: the inner one's end clears tCaught.
std::optional<std::string> CatchHostException(const std::function<void()>& Call) {
  std::optional<std::string> caught;
  tCaught = &caught;
  void* handler = AddVectoredExceptionHandler(1, TakeHostException);
  struct TRemove {
    void* Handler;
    ~TRemove() {
      RemoveVectoredExceptionHandler(Handler);
      tCaught = nullptr;
    }
  } remove{handler};
  Call();
  return caught;
}

bool CanPinFiles() { return true; }

bool SetUndeletable(const std::string& Path, bool On) {
  const std::wstring path = W(Path);
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(path.c_str(), On ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY));
}

void SetPermissionBits(const std::string&, unsigned) {}

std::shared_ptr<void> LimitFileSizes(std::size_t) { return nullptr; }

std::shared_ptr<void> TrustRootInSystemStore(const std::string& PemFile) {
  const std::string pem = ReadFileBytes(PemFile);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    throw std::runtime_error("no certificate in " + PemFile);
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) throw std::runtime_error("cannot open the ROOT store");
  PCCERT_CONTEXT added = nullptr;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                   size, CERT_STORE_ADD_REPLACE_EXISTING, &added);
  if (!ok) {
    CertCloseStore(store, 0);
    throw std::runtime_error("cannot add the certificate to the ROOT store");
  }
  CertCloseStore(store, 0);
  // Wine's ROOT store is the host's CA files and keeps no addition for a later opening: then there
  // is none.
  HCERTSTORE again = CertOpenSystemStoreW(0, L"ROOT");
  PCCERT_CONTEXT found =
      again ? CertFindCertificateInStore(again, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, added, nullptr) : nullptr;
  if (again) CertCloseStore(again, 0);
  if (!found) {
    // Deleting frees the context it is given, so a duplicate goes in and added keeps its own
    // reference.
    CertDeleteCertificateFromStore(CertDuplicateCertificateContext(added));
    CertFreeCertificateContext(added);
    return nullptr;
  }
  CertFreeCertificateContext(found);
  // Released: taken out of the store again.
  return std::shared_ptr<void>(const_cast<CERT_CONTEXT*>(added), [](void* C) {
    // This consumes the reference, so no separate free follows.
    CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(C));
  });
}

bool DataFolderFollowsEnvironment() { return false; }

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and Windows' own does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace vk::testsys
