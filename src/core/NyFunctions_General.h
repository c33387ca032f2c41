#pragma once
// General routines of the data-access library (the security library uses them as HxFunctions):
// GUID texts, variant-array errors, small string and pointer routines, tick intervals, thread
// tests and synchronisation, class tests that work across module boundaries, hexadecimal
// texts, the lookup3 hash, the module's own file and the process owner.
//
// From the platform layer, and meant to be used from there: PtrOffset (rtl/Memory.h),
// GetTickCount / GetTickCount64 (monotonic milliseconds) and IsMainThread (rtl/SyncObjs.h),
// TGUID (rtl/SysUtils.h), EArgumentException and EArgumentOutOfRangeException (rtl/System.h).

#include <bitset>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/NyTypes.h"
#include "rtl/Memory.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

// ---------------------------------------------------------------------------------------------
// Classes without behaviour of their own

class NyBitConverter : public TObject {
  NY_CLASS(NyBitConverter, TObject)
};

class TFakeThread : public TThread {
  NY_CLASS(TFakeThread, TThread)
 protected:
  void Execute() override {}
};

// ---------------------------------------------------------------------------------------------
// GUID texts

// 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case digits), or 38 in braces.
AnsiString GUIDToText(const TGUID& guid, bool withBraces);
// Only the 38-character braced form, digits of either case; False for anything else.
bool TryStrToGUID(std::string_view text, TGUID& guid);

// ---------------------------------------------------------------------------------------------
// Variant-array errors

// The result codes of an index outside the bounds and of a locked array.
inline constexpr Int32 VarArrayBoundsErrorCode = static_cast<Int32>(0x8002000B);
inline constexpr Int32 VarArrayLockedErrorCode = static_cast<Int32>(0x8002000D);
// SVarArrayBounds ("Variant array bounds error") is the platform's (rtl/Variants.h).
inline constexpr const char* SVarArrayLocked = "Variant array locked";

// Returns a non-negative code; raises SafeArrayError for a negative one.
Int32 SafeArrayCheck(Int32 code);
// ESafeArrayBoundsError (VarArrayBoundsErrorCode), ESafeArrayLockedError
// (VarArrayLockedErrorCode), else ESafeArrayError with the default message; each carries the
// code.
[[noreturn]] void SafeArrayError(Int32 code);
// A variant array of varType over the (low, high) pairs of bounds. The platform's arrays have
// one dimension, so bounds must hold exactly one pair; other counts raise the platform's
// EVariantArrayCreateError, as do element types it cannot hold.
void CreateVarArray(Variant& v, std::span<const Int32> bounds, TVarType varType);

// ---------------------------------------------------------------------------------------------
// Strings (8-bit, positions from 1)

// The first / last count characters (all of s when count exceeds its length; none for
// count <= 0).
AnsiString LeftStr(std::string_view s, Integer count);
AnsiString RightStr(std::string_view s, Integer count);
// Position of subStr in s at or after offset (case-sensitive); 0 when absent or subStr is
// empty; an offset below 1 counts as 1.
Integer PosFrom(std::string_view subStr, std::string_view s, Integer offset);
// A text in quote characters loses them and its doubled quotes become single; an unquoted or
// unterminated text is returned unchanged; two quotes alone give "".
AnsiString UnquoteStr(std::string_view s, AnsiChar quote);
// Index of the first element equal to text (case-sensitive), -1 when none.
Integer IndexOfText(std::string_view text, std::span<const AnsiString> values);
// The part of s before the first delimiter, s becoming the part after it; without a delimiter,
// all of s, s becoming empty.
AnsiString ExtractFirstWord(AnsiString& s, std::string_view delimiter);
// The part of s before the first delimiter, or s.
AnsiString GetFirstWord(std::string_view s, std::string_view delimiter);
// The pieces of s between characters of delimiters; n delimiters give n + 1 pieces (empty ones
// included); an empty s gives none.
void SplitByDelimiters(std::vector<AnsiString>& parts, std::string_view s,
                       std::string_view delimiters);
void FillString(AnsiString& s, AnsiChar ch, Integer count);
void FillWideString(WideString& w, WideChar ch, Integer count);

// A set of byte values.
using TSysCharSet = std::bitset<256>;
inline bool IsCharInSet(AnsiChar ch, const TSysCharSet& charSet) {
  return charSet.test(static_cast<Byte>(ch));
}
inline bool CharInString(AnsiChar ch, std::string_view s) {
  return s.find(ch) != std::string_view::npos;
}
// The whole of s is a 64-bit integer text.
bool IsValidInteger(std::string_view s);
inline Integer StringLength(std::string_view s) {
  return static_cast<Integer>(s.size());
}
inline void SetStrLength(AnsiString& s, Integer length) {
  s.resize(length > 0 ? static_cast<size_t>(length) : 0);
}

enum TCacheMetadata : Byte { cmFalse, cmHour, cmDay, cmMonth, cmTrue };
// "False", "Hour", "Day", "Month", "True"; "False" for any other value.
AnsiString CacheMetadataToStr(Integer value);

// ---------------------------------------------------------------------------------------------
// Pointers and bytes

inline NativeInt PtrSubtract(const void* p1, const void* p2) {
  return static_cast<NativeInt>(reinterpret_cast<NativeUInt>(p1) -
                                reinterpret_cast<NativeUInt>(p2));
}
// 1, -1 or 0 as unsigned addresses.
int PtrCompare(const void* p1, const void* p2);
// Compares p1 + offset1 with p2 + offset2 as unsigned addresses.
int PtrOffsetCompare(const void* p1, Int32 offset1, const void* p2, Int32 offset2);
int PtrOffsetCompare64(const void* p1, Int64 offset1, const void* p2, Int64 offset2);

UInt32 SwapByteOrder32(UInt32 v);
Single IntBitsToSingle(Int32 bits);
Int32 SingleToIntBits(Single value);
// The 80-bit float stored in the 10 bytes at p.
inline Extended BytesToExtended(const void* p) {
  return LoadExtended(p);
}
// Its 10 bytes.
TBytes ExtendedToByteArray(Extended value);

// The product of prime factors of n, taken greedily from 7, 5, 3, 2 (a prime again while it
// divides what is left), kept below limit; a product equal to limit ends the search. 1 when
// none fits.
Integer GetDivisorNotAbove(Integer n, Integer limit);

// ---------------------------------------------------------------------------------------------
// Tick intervals (counts of GetTickCount / GetTickCount64, monotonic milliseconds)

// finish - start, right across one wrap of the 32-bit counter.
inline UInt32 GetTickInterval(UInt32 start, UInt32 finish) {
  return finish - start;
}
inline UInt64 GetTickInterval64(UInt64 start, UInt64 finish) {
  return finish - start;
}

// ---------------------------------------------------------------------------------------------
// Threads

inline bool IsCurrentThread(TThreadID threadId) {
  return threadId == TThread::CurrentThreadId();
}

// A method of an object as a code pointer with its data, for callers that compare callbacks.
using TMethodCode = void (*)(void* data);
struct TMethod {
  TMethodCode Code = nullptr;
  void* Data = nullptr;
  void operator()() const {
    if (Code) Code(Data);
  }
};
inline bool SameMethod(const TMethod& m1, const TMethod& m2) {
  return m1.Code == m2.Code && m1.Data == m2.Data;
}
using TProcedure = void (*)();

// Run method while the caller waits; its exceptions pass to the caller. There is no main-thread
// message loop inside the host interpreter: on the main thread the method runs at once; on any
// other thread it runs on that thread under the platform's one process-wide synchronisation lock
// (TThread::Synchronize), so that synchronised methods of other threads never overlap, unless a
// main thread with a loop of its own services the main-thread queue (OpenMainThreadQueue): then
// it runs there.
void SynchronizeWith(TThread* thread, const std::function<void()>& method);
void SynchronizeMethod(const std::function<void()>& method);
void SynchronizeProc(TProcedure proc);

// A manual-reset event with the given initial state.
std::unique_ptr<TEvent> CreateEvent(bool initialState);

// ---------------------------------------------------------------------------------------------
// Class tests

// obj is of cls or a descendant (False for nil).
bool IsClass(const TObject* obj, const TClass* cls);
// The class of obj or an ancestor has exactly this name (case-sensitive); False for nil.
bool IsClassByName(const TObject* obj, std::string_view className);
// IsClassByName with the name of cls.
bool IsClassOfName(const TObject* obj, const TClass* cls);

// The class test of the record store and the data-access core. The library always lives in a
// dynamically loaded module, whose classes may exist once per module, so classes are told
// apart by their names and their ancestors' names.
using TIsClassTest = bool (*)(const TObject* obj, const TClass* cls);
inline constexpr TIsClassTest IsClassTest = &IsClassOfName;

// ---------------------------------------------------------------------------------------------
// Hexadecimal texts (lower case)

AnsiString BytesToHex(std::span<const Byte> bytes);
// The first character of separator between bytes; an empty separator raises Exception
// "Invalid input arguments".
AnsiString BytesToHexSep(std::span<const Byte> bytes, std::string_view separator);
// (length + 1) div 2 bytes; an odd length makes the first byte of the first character alone.
// "0"-"9", "A"-"F", "a"-"f" count as their values, other characters from "0" to "f" as 0; at the
// first character outside "0"-"f" the conversion stops and the remaining bytes stay 0.
TBytes HexToBytes(std::string_view text);
// One character of a hexadecimal text read as HexToBytes and HexToBinAnsi (core/BufferUtils.h)
// read it: "0"-"9", "A"-"F", "a"-"f" their values, any other character from "0" to "f" 0,
// anything else -1.
int HexTextDigitValue(char c);

// ---------------------------------------------------------------------------------------------
// Hash

// The byte-oriented little-endian lookup3 hash, except that the initial state adds
// length * 4 (not length) to 0xDEADBEEF + initVal.
UInt32 HashLookup3(const void* data, size_t length, UInt32 initVal);
UInt32 HashLookup3Bytes(const void* data, size_t length, UInt32 initVal);
UInt32 HashOfString(std::string_view s, UInt32 initVal);
UInt32 HashOfRawString(std::string_view s, UInt32 initVal);
// Over the 2 * length bytes of the UTF-16 code units (little-endian).
UInt32 HashOfWideString(std::u16string_view w, UInt32 initVal);

inline constexpr UInt32 Lookup3Rot(UInt32 x, int k) {
  return (x << k) | (x >> (32 - k));
}
void HashLookup3Mix(UInt32& a, UInt32& b, UInt32& c);
void HashLookup3Final(UInt32& a, UInt32& b, UInt32& c);

// ---------------------------------------------------------------------------------------------
// Module and process

// The file name (without folder) of the shared library or program holding this code, by the
// dynamic loader's address lookup; a symbolic link is followed to its target. Empty when the
// loader gives no path.
AnsiString GetModuleFileName();
// The folder of that file, with a trailing "/"; empty when there is no path.
AnsiString GetModulePath();
// The login name of the process's real user; the decimal user id when the user database has
// none. No process is started.
AnsiString GetProcessOwner();
