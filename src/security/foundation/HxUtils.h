#pragma once
// HxUtils: the small routines the security library shares. Text routines (splitting, trimming,
// quoting, searching, percent and Base64url forms, Base32), clock and file routines, the charset
// names of mail and web headers, the copying of exceptions between threads, and (in the
// sub-headers) stream helpers, the wildcard mask, the semaphores and the logger, and the TCP
// connection object and server thread.
//
// Text is 8-bit and holds UTF-8; positions in text count from 1, offsets into byte arrays from 0.

#include <memory>
#include <string_view>

#include "core/CLRClasses.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils_Mask.h"
#include "security/foundation/HxUtils_Streams.h"
#include "security/foundation/HxUtils_Sync.h"
#include "security/foundation/HxUtils_TCP.h"

// ---------------------------------------------------------------------------------------------
// Copying exceptions between threads

// Makes a copy of an exception of one particular class (the exception passed has that class).
using THxExceptionCopier = std::unique_ptr<Exception> (*)(const Exception& e);

// Makes CopyException recreate exceptions whose class name is exactly className with copier.
// Layers above this one (the web stack's HttpException, WebSocketException, HubException)
// register their classes at start-up; the transport's SocketException is registered from the
// start. A second registration of a
// name replaces the first. className must live as long as the process (a literal or a class's
// own name).
void RegisterExceptionCopier(const char* className, THxExceptionCopier copier);

// Registers T under its class name, copied by T's copy constructor (every field kept).
template <class T>
void RegisterExceptionClass() {
  RegisterExceptionCopier(T::StaticClass()->ClassName(),
                          [](const Exception& e) -> std::unique_ptr<Exception> {
                            if (const T* t = dynamic_cast<const T*>(&e))
                              return std::make_unique<T>(*t);
                            return std::make_unique<Exception>(e.Message);
                          });
}

// A new exception of the same kind and content as e, owned by the caller; null for null. The
// class is chosen by e's exact class name (a class derived under a name of its own is not
// recognised): EHxError keeps message and code; a registered class is rebuilt by its copier;
// the runtime-style exceptions (ArgumentException, InvalidDataException,
// InvalidOperationException, JSONException, OperationCanceledException) keep class and message;
// anything else becomes a plain Exception with the message. e is neither changed nor freed, and
// the copy shares nothing with it, so e may be freed on its thread while the copy travels on.
std::unique_ptr<Exception> CopyException(const Exception* e);

// ---------------------------------------------------------------------------------------------
// Environment, locks and encodings

// The value of HOME; empty when unset.
AnsiString GetHomeDirectory();
// The calling thread's last C-library error number (errno).
int GetLastErrorCode();

// The encoding of the charset name (compared without regard to ASCII case) by THxCharsetTable;
// Encoding::Default (UTF-8) for an empty or unknown name. A known name whose code page the
// system cannot convert raises the encoding error of Encoding::GetEncoding.
Encoding* GetEncodingByCharsetName(std::string_view name);

inline void EnterLock(TCriticalSection& lock) {
  lock.Enter();
}
inline void LeaveLock(TCriticalSection& lock) {
  lock.Leave();
}

// One row of THxCharsetTable.
struct THxCharsetInfo {
  const char* Name;
  Int32 CodePage;
};
inline constexpr int HxCharsetCount = 405;
// The charset names of MIME and HTTP with their code pages; row 0 is empty ("", 0). No name
// occurs twice, whatever the case.
extern const THxCharsetInfo THxCharsetTable[HxCharsetCount];

// ---------------------------------------------------------------------------------------------
// Text

// Clears list, then adds the parts of text between occurrences of delimiter. With trim, tabs,
// line feeds, carriage returns and blanks are dropped from both ends of each part. Empty parts
// are skipped. A null list raises EHxError seInvalidInputArgs.
void SplitToList(TStrings* list, std::string_view text, char delimiter, bool trim);
// The text without any blank (code 32).
AnsiString RemoveSpaces(std::string_view text);
// Standard Base64 with "-" for "+", "_" for "/" and no "=" padding.
AnsiString EncodeBase64Url(const TBytes& bytes);
// True for A-Z and a-z.
bool IsLatinLetter(char c);
// "<" put in front unless the text begins with one, ">" behind unless it ends with one; the
// empty text stays empty.
AnsiString AddAngleBrackets(std::string_view text);
// A text that begins with a double quote gives what lies between it and the next double quote
// (the rest is dropped), or everything after it when there is no second quote; any other text
// is returned unchanged.
AnsiString UnquoteString(std::string_view text);
// The 1-based position of the first character of text at or after start that occurs in chars;
// 0 when there is none, chars is empty or start lies past the end. A start below 1 counts as 1.
int FindFirstOf(std::string_view chars, std::string_view text, int start);
// The position of the first character at or after start that does not occur in chars; start
// itself when chars is empty; 0 when there is none or start lies past the end.
int FindFirstNotOf(std::string_view chars, std::string_view text, int start);
// ASCII letters, digits, "-", ".", "_" and "~" as they are; every other byte as "%" and two
// upper-case hexadecimal digits.
AnsiString PercentEncode(std::string_view text);

// Base32 of RFC 4648: alphabet A-Z, 2-7, "=" padding.
class TBase32 {
 public:
  TBase32() = delete;

  static AnsiString Encode(const TBytes& bytes);
  // The count bytes from offset; a range outside bytes raises EHxError seInvalidInputArgs.
  static AnsiString Encode(const TBytes& bytes, Integer offset, Integer count);
  // Upper-case alphabet characters give their bits, "=" ends the text, every other character
  // (lower case included) is skipped; bits left at the end are dropped.
  static TBytes Decode(std::string_view text);
  // The count characters from the 0-based offset; a range outside text raises as Encode does.
  static TBytes Decode(std::string_view text, Integer offset, Integer count);
};

// ---------------------------------------------------------------------------------------------
// Clock and files

// The local clock's offset from UTC as a fraction of a day, east positive.
double GetTimeZoneOffsetDays();
// The local date and time read as if it were UTC, in whole seconds since 1970-01-01.
UInt32 GetLocalUnixTime();
// The current time in whole seconds since 1970-01-01 UTC.
Int64 GetUTCUnixTime();

// Creates a new empty file "Tessela<five digits>.tmp" in folder (the system's temporary folder
// when empty) and returns its name. The file is made with O_CREAT | O_EXCL, so it never existed
// before and no other thread or process gets the same name; a name that is taken is replaced by
// another random one. The caller owns the file and deletes it. Raises EFCreateError when the
// folder does not take a new file.
AnsiString MakeTempFileName(std::string_view folder);
