// Public interface of the Varnikon plug-in (libvarnikon.so) for host applications.
//
// The host loads the plug-in, looks up CreateInstance, creates a service and talks to it through
// IVarnikonService; results come back through the host's IVarnikonCallback, handed over in Init.
// Both interfaces are laid out and counted as COM interfaces: a vtable pointer first, the three
// IUnknown methods, then the interface's own methods in the order below. This header and ComBase.h
// (platform/sys: the COM basics, from the system on Windows) are all a host needs of the project.
//
// ---- Interface texts ----------------------------------------------------------------------------
// Every JSON text that crosses the two interfaces is a VkText: a pointer to the first UTF-16 unit of
// a counted string. In front of the characters, from the lowest address up:
//     uint16 code page (1200), uint16 element size (2), int32 reference count (-1 for a constant),
//     int32 length in UTF-16 units
// and a null unit follows the last character. The empty text is the null pointer. TVkTextPrefix
// below is that prefix; the characters begin right after it (VkTextPrefix() finds it).
//
// Who owns which text:
// - Arguments of IVarnikonService methods belong to the host. The plug-in reads them during the call,
//   copies what it needs and keeps nothing afterwards; it does not change their reference count.
// - The text passed to an IVarnikonCallback method belongs to the plug-in, made for that call with
//   a count of 1 and freed when the call returns. The host must not keep it or change its count; a
//   host that needs it later copies it.
// - Texts are UTF-16 here; inside the plug-in they are UTF-8. A sequence of UTF-16 units that is
//   not valid (a lone surrogate) reaches the plug-in as U+FFFD.
//
// ---- Threads ------------------------------------------------------------------------------------
// The host calls CreateInstance, every method and the final Release on one thread, the host thread:
// the thread on which it calls Init. Answers of the web service arrive on that thread while it
// dispatches window messages (user32 on Windows, libwinmsg.so on Linux): GetMessageW/
// DispatchMessageW, or PeekMessageW, which delivers sent messages. MsgWaitForMultipleObjects only
// reports that messages wait; a PeekMessageW after it delivers them. A failure found before
// anything is sent, and a TLS set-up failure, are reported during the call itself.
//
// ---- Behaviour the host can rely on (the choices this plug-in makes) -----------------------------
// - Before the first Init, every method that would send a request (RegisterOffice, ChangePassword,
//   CheckLogin, FetchNewDocuments, ListDocuments, MarkBooked) does nothing at all: nothing is sent,
//   nothing is changed, nothing fails, no callback follows. Cleanup and ExtractServerPackage work
//   without Init.
// - Results while no callback is held (Init was given a null callback) are dropped without failing;
//   the requests are still sent.
// - An answer of the web service that is not a JSON object (a 200 whose body is not JSON, an empty
//   body) reaches the operation's own callback as {"error":-6,"errorstr":"Serwer zwrócił
//   odpowiedź, która nie jest obiektem JSON."} (VkErrorBadAnswer), handled from then on like any
//   other error answer (Init's status members are added when pending). ListDocuments is the
//   exception: OnDocumentList receives such an answer unchanged, byte for byte and without
//   "__InternalData__", and an empty body as the empty text (the null pointer).
// - Cleanup, or the Release of the last reference, made from inside a callback is carried out once
//   the callback has returned: after the plug-in's call that made the callback has ended, or, for a
//   callback that answers a web-service request, when the host thread next dispatches messages. From
//   that moment on no further callback is made for what ran before it, not even for the rest of
//   the running operation.
// - Calls take effect in the order the host made them: a call made after such a Cleanup or Release
//   (in the same callback, or before the host dispatched messages again) waits and is carried out,
//   with a copy of its argument, once the Cleanup has been done; after a Release only when the host
//   took a reference again meanwhile. So Cleanup then Init inside one callback leaves the service
//   initialised, its files written anew, and OnInitialized follows. An Init carried out so whose
//   data folder cannot be prepared has nobody to throw to: it does nothing.
// - Every request ends in a callback. A failure inside the plug-in reaches the host through
//   OnRequestFailed with "error" -1 and an "errorstr" saying what failed: "Nie udało się rozpocząć
//   żądania: " (the request could not be started), "Nie udało się przyjąć odpowiedzi: " (its answer
//   could not be taken) or "Nie udało się obsłużyć odpowiedzi: " (the answer's handler failed, for
//   example out of memory, before or after callbacks of its own), each followed by the cause. The
//   operation's own callback then does not come, as after a transport failure (an Init's
//   OnInitialized goes to a later answer when none had come).
// - An answer longer than 512 MiB, or one that brings fewer than 16 KiB in any 30 s once it has
//   begun, ends the attempt as a transport failure ("Network error 15" and "Network error 16"
//   after the fifth attempt); a server that sends nothing for 30 s ends it too ("Network error 7").
// - The registration answer that goes to OnInitialized (Init with "CreateOffice" true) ends that
//   route before the callback is made, so an Init made inside the callback keeps its own
//   "CreateOffice" for its own first answer.
// - Init whose data folder cannot be prepared (the folder cannot be created, a TLS library file
//   cannot be written) throws std::runtime_error with the file layer's message out of Init; nothing
//   else of that Init happens (no callback stored, no setting read, no worker started).
// - Stopping the worker (Cleanup, last Release) never waits longer than the worker needs to end:
//   it waits for the worker's ready signal or the end of its thread, whichever comes first.
#pragma once

#include <cstdint>

#include "ComBase.h"  // GUID, HRESULT, ULONG, IUnknown; VK_STDCALL, VK_EXPORT

inline constexpr HRESULT VK_S_OK = 0;
inline constexpr HRESULT VK_E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

inline constexpr bool VkSameGuid(const GUID& A, const GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (A.Data4[i] != B.Data4[i]) return false;
  return true;
}

// a92ae4b0-a927-4b28-afb4-32b39dc6c94e
inline constexpr GUID IID_IVarnikonService = {0xa92ae4b0, 0xa927, 0x4b28, {0xaf, 0xb4, 0x32, 0xb3, 0x9d, 0xc6, 0xc9, 0x4e}};
// b7106d5d-c1a1-4272-888f-04640a83e10b
inline constexpr GUID IID_IVarnikonCallback = {0xb7106d5d, 0xc1a1, 0x4272, {0x88, 0x8f, 0x04, 0x64, 0x0a, 0x83, 0xe1, 0x0b}};

// An interface text (see above); null is the empty text.
typedef const char16_t* VkText;

// The prefix in front of an interface text's characters.
struct TVkTextPrefix {
  uint16_t CodePage;   // 1200 (UTF-16LE)
  uint16_t ElemSize;   // 2
  int32_t RefCount;    // -1: a constant
  int32_t Length;      // in UTF-16 units, without the trailing null
};
static_assert(sizeof(TVkTextPrefix) == 12, "interface text prefix is 12 bytes");

inline const TVkTextPrefix* VkTextPrefix(VkText Text) {
  return Text ? reinterpret_cast<const TVkTextPrefix*>(reinterpret_cast<const char*>(Text) - sizeof(TVkTextPrefix))
              : nullptr;
}
inline int32_t VkTextLength(VkText Text) { return Text ? VkTextPrefix(Text)->Length : 0; }

// The plug-in's own error number for an answer that is not a JSON object.
inline constexpr int VkErrorBadAnswer = -6;

// Implemented by the host. Each method receives one JSON text (see "Who owns which text").
struct IVarnikonCallback : IUnknown {
  virtual void VK_STDCALL OnRequestFailed(VkText Json) = 0;      // a request failed in transport or TLS set-up
  virtual void VK_STDCALL OnOfficeRegistered(VkText Json) = 0;   // RegisterOffice
  virtual void VK_STDCALL OnPasswordChanged(VkText Json) = 0;    // ChangePassword
  virtual void VK_STDCALL OnLoginChecked(VkText Json) = 0;       // CheckLogin
  virtual void VK_STDCALL OnInitialized(VkText Json) = 0;        // the first answer after Init
  virtual void VK_STDCALL OnDocumentList(VkText Json) = 0;       // ListDocuments
  virtual void VK_STDCALL OnDocumentReceived(VkText Json) = 0;   // FetchNewDocuments, once per document
  virtual void VK_STDCALL OnDocumentBooked(VkText Json) = 0;     // MarkBooked
  virtual void VK_STDCALL OnListingFinished(VkText Json) = 0;    // FetchNewDocuments, the end of the run

 protected:
  ~IVarnikonCallback() = default;
};

// Implemented by the plug-in. No method returns a value; results come through the callback.
struct IVarnikonService : IUnknown {
  virtual void VK_STDCALL RegisterOffice(VkText Args) = 0;        // -> OnOfficeRegistered
  virtual void VK_STDCALL ChangePassword(VkText Args) = 0;        // "OfficeName", "OfficePassword", "BaseURL"
  // Settings: "OfficeName", "OfficePassword", "BaseURL", "ProxyHost", "ProxyPort", "ProxyAuth"
  // (0 none, 1 Basic, 2 NTLM, 3 Digest), "ProxyUsername", "ProxyPassword", "CacheDir", "ArchiveDir",
  // "CreateOffice". Callback may be null (results are then dropped).
  virtual void VK_STDCALL Init(VkText Settings, IVarnikonCallback* Callback) = 0;
  virtual void VK_STDCALL CheckLogin(VkText Args) = 0;            // optional "ksiegowa"
  virtual void VK_STDCALL FetchNewDocuments(VkText Args) = 0;     // optional "Count"
  virtual void VK_STDCALL ListDocuments(VkText Args) = 0;         // optional "Count"
  virtual void VK_STDCALL Reserved(VkText Args) = 0;              // does nothing
  virtual void VK_STDCALL MarkBooked(VkText Args) = 0;            // "file_id", "nazwa"
  virtual void VK_STDCALL Cleanup() = 0;                          // stops, removes the plug-in's data folder
  virtual void VK_STDCALL ExtractServerPackage(VkText Args) = 0;  // "ExtractCloudPath"

 protected:
  ~IVarnikonService() = default;
};

// The plug-in's only export. Stores a new service with a count of 1 into *Target (whatever *Target
// held is overwritten, not released); does nothing when Target is null.
extern "C" void VK_STDCALL CreateInstance(IVarnikonService** Target);
typedef void(VK_STDCALL* TCreateInstanceFunc)(IVarnikonService** Target);
