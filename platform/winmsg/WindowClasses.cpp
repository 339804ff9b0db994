// Window classes, registered per (name, instance handle). Names compare without regard to ASCII
// case, as on Windows; a name below 0x10000 is an atom that RegisterClassW returned.
#include <algorithm>

#include "WinMsgState.h"

namespace winmsg {
namespace {

// Keeps the list of registered classes, which findClass scans by atom or by folded name, in both
// cases together with the instance handle. Registration stores its own copy of the caller's
// structure, and that entry serves look-ups until it is unregistered. findClass takes no lock
// itself, so the exported functions hold the state mutex around it.
bool isAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

std::u16string foldKey(LPCWSTR name) {
  std::u16string k;
  // Only A to Z are shifted, so names that differ in the case of an accented letter stay
  // different.
  for (const WCHAR* p = name; *p; ++p) k.push_back(*p >= u'A' && *p <= u'Z' ? *p + (u'a' - u'A') : *p);
  return k;
}

}  // namespace

std::shared_ptr<WindowClass> findClass(LPCWSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  State& s = state();
  if (isAtom(name)) {
    auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& c : s.classes)
      if (c->atom == atom && c->instance == instance) return c;
    return nullptr;
  }
  std::u16string key = foldKey(name);
  for (auto& c : s.classes)
    if (c->instance == instance && c->key == key) return c;
  return nullptr;
}

}  // namespace winmsg

using namespace winmsg;

extern "C" {

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  // isAtom has to come before the first character is read, since an atom is a small number and not
  // an address.
  if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || isAtom(lpWndClass->lpszClassName) ||
      !lpWndClass->lpszClassName[0] || lpWndClass->cbWndExtra < 0 || lpWndClass->cbWndExtra > 1024 ||
      lpWndClass->cbClsExtra < 0)
    return 0;
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (findClass(lpWndClass->lpszClassName, lpWndClass->hInstance)) return 0;
  auto c = std::make_shared<WindowClass>();
  c->name = lpWndClass->lpszClassName;
  c->key = foldKey(lpWndClass->lpszClassName);
  c->instance = lpWndClass->hInstance;
  c->wc = *lpWndClass;
  // Points into the class's own string, so name must not be changed after this.
  c->wc.lpszClassName = c->name.c_str();
  c->wc.lpszMenuName = nullptr;
  // Next atom not in use, going round 0xC000..0xFFFF as classes come and go.
  ATOM atom = s.lastAtom;
  for (int tries = 0;; ++tries) {
    // The range holds 0x4000 atoms, so going past that many tries means all are taken.
    if (tries > 0x4000) return 0;
    atom = atom == 0xFFFF ? 0xC000 : atom + 1;
    if (std::none_of(s.classes.begin(), s.classes.end(), [&](auto& k) { return k->atom == atom; })) break;
  }
  s.lastAtom = atom;
  c->atom = atom;
  s.classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto c = findClass(lpClassName, hInstance);
  if (!c || c->windows > 0) return 0;
  std::erase(s.classes, c);
  return 1;
}

BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, WNDCLASSW* lpWndClass) {
  if (!lpWndClass) return 0;
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto c = findClass(lpClassName, hInstance);
  if (!c) return 0;
  *lpWndClass = c->wc;
  // Gives back the caller's own pointer, which does not depend on the class staying registered.
  lpWndClass->lpszClassName = lpClassName;
  return c->atom;
}

}  // extern "C"
