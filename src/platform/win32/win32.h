#pragma once
// Helpers shared by the Win32 backend files only.
#include <windows.h>

#include <cstdint>

// A COM interface pointer released when it goes out of scope, on every path, unless taken.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
  void** out_void() { return reinterpret_cast<void**>(&p); }
  T* take() {
    T* t = p;
    p = nullptr;
    return t;
  }
};
