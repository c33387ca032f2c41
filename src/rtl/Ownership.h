#pragma once
// The owning types of the tree, so that no lifetime is counted or closed by hand.
//
// TRef<T> holds one reference to an intrusively counted object (anything with AddRef and
// Release: shared record values, web connections). Adopt takes over a reference the caller
// already holds (a new object's first one, or one handed over); Share adds one. Copies add a
// reference, moves pass it on, and the destructor lets it go. Release may raise only on a
// miscounted object; the destructor drops that, Reset and assignment let it through.
//
// TCountedObject is the base of objects that holders on several threads share, each through a
// TRef: the creator holds the first reference and the last Release frees the object.
//
// TUniqueHandle<Traits> owns one platform handle (a descriptor, a socket, a library handle)
// and closes it once. Traits give the handle type, its invalid value and its close call, which
// must not throw.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "rtl/System.h"

template <class T>
class TRef {
 public:
  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  ~TRef() {
    try {
      Reset();
    } catch (...) {
      // Only a miscounted object refuses its release; the process must go on regardless.
    }
  }

  // Takes over the reference the caller holds to obj (nil gives an empty reference).
  [[nodiscard]] static TRef Adopt(T* obj) noexcept {
    TRef r;
    r.obj_ = obj;
    return r;
  }
  // Adds a reference to obj (nil gives an empty reference).
  [[nodiscard]] static TRef Share(T* obj) {
    if (obj) obj->AddRef();
    return Adopt(obj);
  }

  TRef(const TRef& other) : obj_(other.obj_) {
    if (obj_) obj_->AddRef();
  }
  TRef(TRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  TRef& operator=(const TRef& other) {
    if (this != &other) *this = Share(other.obj_);
    return *this;
  }
  TRef& operator=(TRef&& other) {
    if (this != &other) {
      T* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }

  T* Get() const noexcept { return obj_; }
  T* operator->() const noexcept { return obj_; }
  T& operator*() const noexcept { return *obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

  // Hands the reference to a holder that lets it go itself (a record slot, a raw member).
  [[nodiscard]] T* Detach() noexcept { return std::exchange(obj_, nullptr); }
  // Lets the reference go; the object may end here. A miscounted object's assertion passes
  // through.
  void Reset() {
    if (T* old = std::exchange(obj_, nullptr)) old->Release();
  }

 private:
  T* obj_ = nullptr;
};

// An atomic count, for objects let go on other threads than the one that made them (a pooled web
// connection is let go by its user and by its pool). It adds no class of its own to the class
// tree: a descendant names TObject as its parent class. The destructor is protected so that
// nothing but the last Release ends an object's life.
class TCountedObject : public TObject {
 public:
  TCountedObject(const TCountedObject&) = delete;
  TCountedObject& operator=(const TCountedObject&) = delete;

  // Both answer the count they leave, as the reference operations of an interface do (only a
  // hint while other threads hold references too).
  int32_t AddRef() noexcept { return refCount_.fetch_add(1) + 1; }
  // Lets go of one reference; the last one runs LastRelease, frees the object and answers 0. A
  // count of 0 or less fails an assertion ("<class>.Free RefCount = <n>" in the unit given at
  // creation).
  int32_t Release() {
    const int32_t count = refCount_.load();
    if (count <= 0) {
      const AnsiString text = AnsiString(ClassName()) + ".Free RefCount = " + std::to_string(count);
      AssertionFailed(text.c_str(), unit_, __LINE__);
    }
    const int32_t left = refCount_.fetch_sub(1) - 1;
    if (left > 0) return left;
    LastRelease();
    delete this;
    return 0;
  }
  int32_t GetRefCount() const noexcept { return refCount_.load(); }

 protected:
  // unit names the library in the assertion of a miscounted Release.
  explicit TCountedObject(const char* unit) noexcept : unit_(unit) {}
  ~TCountedObject() override = default;
  // Runs once, on the thread of the last Release, while the object is still whole.
  virtual void LastRelease() noexcept {}

 private:
  std::atomic<int32_t> refCount_{1};
  const char* unit_;
};

template <class Traits>
class TUniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(Handle handle) noexcept : handle_(handle) {}
  ~TUniqueHandle() { Reset(); }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& other) noexcept : handle_(other.Detach()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  Handle Get() const noexcept { return handle_; }
  bool IsValid() const noexcept { return handle_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }

  // Gives the handle up without closing it.
  [[nodiscard]] Handle Detach() noexcept { return std::exchange(handle_, Traits::Invalid()); }
  // Closes the handle held (if any) and holds handle instead.
  void Reset(Handle handle = Traits::Invalid()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Handle handle_ = Traits::Invalid();
};

// A POSIX file descriptor. close() is not retried on EINTR: on Linux the descriptor is released
// either way.
struct TFileDescriptorTraits {
  using Handle = int;
  static constexpr int Invalid() noexcept { return -1; }
  static void Close(int fd) noexcept { ::close(fd); }
};
using TFileDescriptor = TUniqueHandle<TFileDescriptorTraits>;

// A shared library opened with dlopen.
struct TLibraryHandleTraits {
  using Handle = void*;
  static constexpr void* Invalid() noexcept { return nullptr; }
  static void Close(void* library) noexcept { ::dlclose(library); }
};
using TLibraryHandle = TUniqueHandle<TLibraryHandleTraits>;

// A socket in the 64-bit form that the network transport passes its handles in.
struct TSocketTraits {
  using Handle = int64_t;
  static constexpr int64_t Invalid() noexcept { return -1; }
  static void Close(int64_t socket) noexcept { ::close(static_cast<int>(socket)); }
};
using TUniqueSocket = TUniqueHandle<TSocketTraits>;
