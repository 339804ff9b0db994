// Windows: creation and destruction with their messages, extra bytes, default procedure.
// Windows are top-level only; parent and menu are accepted and ignored.
#include <unistd.h>

#include <cstring>

#include "WinMsgState.h"

namespace winmsg {
namespace {

// Removes the window when the scope ends, also when a window procedure raises.
struct RemoveAtEnd {
  // Holding a share keeps the Window usable by a procedure call still running after its table
  // entry is gone. Resetting it disarms the guard.
  std::shared_ptr<Window> w;
  ~RemoveAtEnd() {
    if (!w) return;
    std::lock_guard<std::mutex> g(state().mu);
    // A procedure may have destroyed the window itself, so the handle is looked up again before
    // removal.
    if (findWindow(w->hwnd)) removeWindow(*w);
  }
};

bool extraRange(const Window& w, int index) {
  // The sign test comes first because the cast turns a negative index into a huge size. With 16
  // extra bytes and 8-byte slots, index 8 passes (8 + 8 = 16) and 9 fails (17).
  return index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w.extra.size();
}

}  // namespace
}  // namespace winmsg

using namespace winmsg;

extern "C" {

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  State& s = state();
  auto w = std::make_shared<Window>();
  {
    Lock lk(s.mu);
    auto cls = findClass(lpClassName, hInstance);
    if (!cls) return nullptr;
    s.lastHandle += 4;
    w->hwnd = reinterpret_cast<HWND>(s.lastHandle);
    w->owner = currentQueueShared(lk);
    w->cls = cls;
    w->proc = cls->wc.lpfnWndProc;
    w->extra.assign(static_cast<size_t>(cls->wc.cbWndExtra), 0);
    // Lookup, count and table entry share one lock, so no other holder of it sees the class found
    // but this window uncounted.
    cls->windows++;
    s.windows.emplace(reinterpret_cast<uintptr_t>(w->hwnd), w);
  }
  CREATESTRUCTW cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                   lpWindowName, lpClassName, dwExStyle};
  RemoveAtEnd guard{w};
  HWND h = w->hwnd;
  // The lock is released by now: the procedure may call functions here that take the same mutex.
  // On refusal the window gets WM_NCDESTROY without WM_DESTROY, and the guard removes it.
  if (!w->proc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    w->proc(h, WM_NCDESTROY, 0, 0);
    return nullptr;
  }
  if (w->proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // DestroyWindow sends both closing messages and has its own guard, so this one steps aside.
    guard.w.reset();
    DestroyWindow(h);
    return nullptr;
  }
  guard.w.reset();
  std::lock_guard<std::mutex> g(s.mu);
  return findWindow(h) ? h : nullptr;  // its WM_CREATE may have destroyed it
}

BOOL DestroyWindow(HWND hWnd) {
  State& s = state();
  std::shared_ptr<Window> w;
  {
    Lock lk(s.mu);
    w = findWindow(hWnd);
    if (!w || w->owner.get() != &currentQueue(lk)) return 0;
    if (w->destroying) return 1;  // already under way further up this thread's stack
    w->destroying = true;
  }
  // The handle stays valid during both messages and leaves the table when the scope ends.
  RemoveAtEnd guard{w};
  w->proc(hWnd, WM_DESTROY, 0, 0);
  w->proc(hWnd, WM_NCDESTROY, 0, 0);
  return 1;
}

BOOL IsWindow(HWND hWnd) {
  std::lock_guard<std::mutex> g(state().mu);
  return findWindow(hWnd) != nullptr;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  std::lock_guard<std::mutex> g(state().mu);
  auto w = findWindow(hWnd);
  if (!w) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return w->owner->tid;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> g(state().mu);
  auto w = findWindow(hWnd);
  if (!w || !extraRange(*w, nIndex)) return 0;
  LONG_PTR old;
  // Copying bytes allows an index that is not aligned for a LONG_PTR.
  std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
  std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> g(state().mu);
  auto w = findWindow(hWnd);
  if (!w || !extraRange(*w, nIndex)) return 0;
  LONG_PTR v;
  std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
  return v;
}

LRESULT DefWindowProcW(HWND, UINT Msg, WPARAM, LPARAM) { return Msg == WM_NCCREATE ? 1 : 0; }

}  // extern "C"
