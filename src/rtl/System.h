#pragma once
// The base of the platform layer: fixed-width names, the two string types, TObject with its
// metaclass (class references and virtual class operations), the base exception and the standard
// exception classes, and assertions that throw instead of aborting.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Int8 = int8_t;
using UInt8 = uint8_t;
using Byte = uint8_t;
using Int16 = int16_t;
using SmallInt = int16_t;
using UInt16 = uint16_t;
using Word = uint16_t;
using Int32 = int32_t;
using Integer = int32_t;
using UInt32 = uint32_t;
using Cardinal = uint32_t;
using LongWord = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;
using Single = float;
using Double = double;
using Extended = long double;  // x87 80-bit; see Memory.h for its 10-byte storage form
using WideChar = char16_t;
using AnsiChar = char;

// 8-bit text: UTF-8 by convention, may hold any bytes.
using AnsiString = std::string;
// UTF-16 text.
using WideString = std::u16string;
using TBytes = std::vector<Byte>;

class TObject;
class Exception;

// The metaclass of a class: one static object per class. A class reference is a
// `const TClass*` (or a pointer to a derived metaclass that adds virtual class operations).
class TClass {
 public:
  TClass(const char* name, const TClass* parent) : name_(name), parent_(parent) {}
  TClass(const TClass&) = delete;
  TClass& operator=(const TClass&) = delete;
  virtual ~TClass() = default;

  const char* ClassName() const { return name_; }
  const TClass* ClassParent() const { return parent_; }
  // True when this class is cls or descends from it.
  bool InheritsFrom(const TClass* cls) const;
  // True when this class or an ancestor bears the name (ASCII case-insensitive).
  bool InheritsFromName(std::string_view name) const;
  // The virtual constructor; raises EAbstractError for classes without a default one.
  virtual TObject* Create() const;

 private:
  const char* name_;
  const TClass* parent_;
};

// Metaclass of a concrete class T (derived from Meta) whose Create makes a default-constructed T.
template <class T, class Meta = TClass>
class TClassOf : public Meta {
 public:
  using Meta::Meta;
  // Keeps the metaclass's other Create overloads (a lexer's Create(Text)) visible.
  using Meta::Create;
  TObject* Create() const override {
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
      return new T();
    else
      return Meta::Create();
  }
};

// Declares the class-reference members of a class. Put it first in the class body:
//   class TFoo : public TBar { NY_CLASS(TFoo, TBar) public: ... };
// and define the metaclass object in one source with NY_CLASS_IMPL(TFoo, TBar).
// NY_CLASS_META / NY_CLASS_META_IMPL do the same with a metaclass type of its own that carries
// virtual class operations (a class derived from the parent's metaclass type).
#define NY_CLASS(Name, Parent) NY_CLASS_META(Name, Parent, ::TClass)
#define NY_CLASS_META(Name, Parent, MetaType)         \
 public:                                              \
  using MetaClass = MetaType;                         \
  static const MetaType* StaticClass();               \
  const ::TClass* ClassType() const override {        \
    return StaticClass();                             \
  }                                                   \
  const MetaType* Meta() const {                      \
    return static_cast<const MetaType*>(ClassType()); \
  }                                                   \
                                                      \
 private:

#define NY_CLASS_IMPL(Name, Parent)                                                   \
  const Name::MetaClass* Name::StaticClass() {                                        \
    static const ::TClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                      \
  }

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  using MetaClass = TClass;
  static const TClass* StaticClass();
  virtual const TClass* ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(const TClass* cls) const { return ClassType()->InheritsFrom(cls); }
};

// Object test: obj is non-null and of class T or a descendant.
template <class T>
bool Is(const TObject* obj) {
  return obj && obj->ClassType()->InheritsFrom(T::StaticClass());
}

// The base exception: a UTF-8 message. Every failure of the system is an Exception.
class Exception : public TObject, public std::exception {
  NY_CLASS(Exception, TObject)
 public:
  Exception() = default;
  explicit Exception(AnsiString message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  // Raise a copy of this exception with its dynamic type intact.
  [[noreturn]] virtual void Raise() const { throw *this; }

  AnsiString Message;
};

// Declares an exception class with the base's constructors and a Raise that keeps the type.
#define NY_EXCEPTION(Name, Parent)                            \
  class Name : public Parent {                                \
    NY_CLASS(Name, Parent)                                    \
   public:                                                    \
    using Parent::Parent;                                     \
    [[noreturn]] void Raise() const override { throw *this; } \
  };

NY_EXCEPTION(EAbstractError, Exception)
NY_EXCEPTION(EAssertionFailed, Exception)
NY_EXCEPTION(EConvertError, Exception)
NY_EXCEPTION(EVariantError, Exception)
NY_EXCEPTION(EVariantTypeCastError, EVariantError)
NY_EXCEPTION(EListError, Exception)
NY_EXCEPTION(EStringListError, EListError)
NY_EXCEPTION(EInvalidCast, Exception)
NY_EXCEPTION(EInvalidOperation, Exception)
NY_EXCEPTION(EInvalidPointer, Exception)
NY_EXCEPTION(EOutOfMemory, Exception)
NY_EXCEPTION(ENotSupportedException, Exception)
NY_EXCEPTION(EArgumentException, Exception)
NY_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
NY_EXCEPTION(EArgumentNilException, EArgumentException)
NY_EXCEPTION(ERangeError, Exception)
NY_EXCEPTION(EIntOverflow, Exception)
NY_EXCEPTION(EZeroDivide, Exception)
NY_EXCEPTION(EOverflow, Exception)
NY_EXCEPTION(EInvalidOp, Exception)
NY_EXCEPTION(EBcdException, Exception)
NY_EXCEPTION(EBcdOverflowException, EBcdException)
NY_EXCEPTION(EStreamError, Exception)
NY_EXCEPTION(EFileStreamError, EStreamError)
NY_EXCEPTION(EFCreateError, EFileStreamError)
NY_EXCEPTION(EFOpenError, EFileStreamError)
NY_EXCEPTION(EReadError, EStreamError)
NY_EXCEPTION(EWriteError, EStreamError)
NY_EXCEPTION(EThread, Exception)
// The silent abort: raised where an error handler chose to end an operation without a report.
NY_EXCEPTION(EAbort, Exception)
inline constexpr const char* SOperationAborted = "Operation aborted";

// The texts of the floating-point faults (EInvalidOp, EZeroDivide, EOverflow).
inline constexpr const char* SInvalidOp = "Invalid floating point operation";
inline constexpr const char* SZeroDivide = "Floating point division by zero";
inline constexpr const char* SOverflow = "Floating point overflow";

// An operating-system failure with its errno.
class EOSError : public Exception {
  NY_CLASS(EOSError, Exception)
 public:
  using Exception::Exception;
  EOSError(int errorCode, AnsiString message)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  [[noreturn]] void Raise() const override { throw *this; }
  int ErrorCode = 0;
};
// Raises EOSError for errno (or the given code) with the C library's text of it.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);

// The text of the abstract-method error.
inline constexpr const char* SAbstractError = "Abstract method called";
[[noreturn]] void AbstractError();

// Assertions throw EAssertionFailed ("<message> (<unit>)"); they are never compiled out,
// because the library lives inside an interpreter that must survive its bugs.
[[noreturn]] void AssertionFailed(const char* message, const char* unit, int line);
#define NY_ASSERT(cond, unit)                              \
  do {                                                     \
    if (!(cond)) ::AssertionFailed(#cond, unit, __LINE__); \
  } while (0)

// The process-wide pseudo-random generator (not for secrets). Randomize seeds it from the clock;
// RandomUInt32 answers its next 32-bit value. Both are safe from any thread.
void Randomize();
UInt32 RandomUInt32();

// Calls f and maps std::bad_alloc to EOutOfMemory and any other std::exception that is not an
// Exception to Exception, so that boundaries need to handle one family only.
template <class F>
decltype(auto) MapStdExceptions(F&& f) {
  try {
    return f();
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}

// Storage for an object that lives to the end of the process and is never destroyed, so that no
// thread (nor an exit handler of the interpreter) can see a shared object freed while it is used.
template <class T>
union TImmortal {
  template <class... A>
  explicit TImmortal(A&&... args) : value(std::forward<A>(args)...) {}
  ~TImmortal() {}
  T value;
};
