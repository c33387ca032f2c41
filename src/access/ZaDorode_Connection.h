#pragma once
// The generic connection of the data-access library (TNyConnection), the signal that restarts
// an operation after a reconnect (EFailOver), the base of pool connectors (TNyConnector), and
// ExtractFieldName.
//
// A provider subclasses the connection and supplies the classes of its command, record set,
// transaction, loader and metadata reader, the connect and disconnect, and the server queries.
// The base keeps the credentials, the settings that travel as property identifiers, the four
// network option objects, the dialect object, the type-cast rules, the internal transaction,
// one cached internal command and record set for the statements the library runs itself, the
// error handler with its reconnect loop, and the pool's hooks.
//
// Ownership: the connection owns its option objects, dialect object, type-cast rules, internal
// transaction and whatever the two cache slots hold; an object taken from a slot belongs to
// the caller until it is given back. The pool, the owner reference and the I/O handler are not
// owned.
//
// C++ construction: a base constructor cannot reach a provider's overrides, so the internal
// transaction (GetTransactionClass) and the type-cast rules (CreateMapRules) are made on first
// use. Likewise the base destructor cannot reach Disconnect: a provider's destructor calls its
// Disconnect and then FreeInternalObjects, so that the parked command and record set and the
// internal transaction, which refer to the connection, go while it is still whole.

#include <functional>
#include <memory>
#include <string_view>

#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_RecordSet.h"
#include "access/ZaDorode_SQLInfo.h"
#include "access/ZaDorode_Transaction.h"
#include "memdata/MemData_Types.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "rtl/TypInfo.h"
#include "rtl/Variants.h"
#include "typemap/NyDataTypeMap_Registry.h"
#include "vio/NyVio_Options.h"

class TNyConnection;
class TNyConnectionPool;  // the connection-pool unit
class TNyIOHandler;       // the I/O-handler unit
class TNyLoaderClass;     // the loader unit: the metaclass of TNyLoader
class TNyMetaDataClass;   // the metadata unit: the metaclass of TNyMetaData

// How date-time values of the connection are read: local time or UTC.
enum TTimeKind : Byte { tkLocal, tkUTC };
inline constexpr std::string_view TTimeKindNames[] = {"tkLocal", "tkUTC"};
inline constexpr TEnumTypeInfo TTimeKindTypeInfo{"TTimeKind", TTimeKindNames};

// Raised by HandleError after a successful reconnect that the error event asked to re-execute,
// so that the interrupted operation starts again. Its message is one NUL character.
class EFailOver : public Exception {
  NY_CLASS(EFailOver, Exception)
 public:
  explicit EFailOver(TConnLostCause Cause) : Exception(AnsiString(1, '\0')), ConnLostCause(Cause) {}
  [[noreturn]] void Raise() const override { throw *this; }

  TConnLostCause ConnLostCause;
};

// The error event of a connection. Fail is the caller's own flag (clear it to end the
// operation silently); set Reconnect to reconnect and Reexecute to restart the operation once
// reconnected; RetryCount counts the reconnects tried; Cause names the operation.
using TNyErrorEvent = std::function<void(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                         Int32 RetryCount, TConnLostCause& Cause)>;
using TNyNotifyEvent = std::function<void()>;

// The pool's side of ReturnToPool: takes Connection back into Pool and answers whether the pool
// kept it; when it did not, the pool has disconnected and freed the connection. Installed by
// the connection-pool unit.
using TNyReturnToPoolHook = bool (*)(TNyConnectionPool* Pool, TNyConnection* Connection);
// Registers Connection as a client of Handler. Installed by the I/O-handler unit.
using TNyRegisterIOClientHook = void (*)(TNyIOHandler* Handler, TNyConnection* Connection);
void SetReturnToPoolHook(TNyReturnToPoolHook Hook);
void SetRegisterIOClientHook(TNyRegisterIOClientHook Hook);

// The class operations of connections; Create is the virtual constructor.
class TNyConnectionClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // The rules class the base command class names.
  virtual const TNyMapRulesClass* GetMapRulesClass() const;
};

class TNyConnection : public TObject {
  NY_CLASS_META(TNyConnection, TObject, TNyConnectionClass)
 public:
  // How many reconnects HandleError tries for one error before it gives the connection up,
  // whatever the error event asks.
  static constexpr Int32 MaxReconnectAttempts = 3;

  // Disconnected, owning its handle, valid; property 47 true, the time kind tkLocal.
  TNyConnection();
  TNyConnection(const TNyConnection&) = delete;
  TNyConnection& operator=(const TNyConnection&) = delete;
  // Frees what it owns; a provider disconnects in its own destructor first.
  ~TNyConnection() override;

  // ===== Virtual operations, in slot order =====

  // The command class's dialect, made with the command class's lexer class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TNyMapRules> CreateMapRules();
  virtual const TNyCommandClass* GetInternalCommandClass() { return GetCommandClass(); }
  virtual bool CanReuseInternalCommand(TNyCommand* Command) {
    (void)Command;
    return true;
  }
  virtual void InitInternalCommand(TNyCommand* Command) { (void)Command; }
  virtual bool CanReuseInternalRecordSet(TNyRecordSet* RecordSet) {
    (void)RecordSet;
    return true;
  }
  // Record-set properties 15 false, 14 true and 12 true, in that order.
  virtual void InitInternalRecordSet(TNyRecordSet* RecordSet);
  // Abstract: the provider's classes.
  virtual const TNyCommandClass* GetCommandClass();
  virtual const TNyRecordSetClass* GetRecordSetClass();
  virtual const TClass* GetTransactionClass();
  virtual const TNyLoaderClass* GetLoaderClass();
  virtual const TNyMetaDataClass* GetMetaDataClass();
  // Raises "Operation is not supported by the database".
  virtual void ProviderRequest(Word Code, Variant& Value);
  // The error handler (see the comment at TNyErrorEvent): offers E to the error event and
  // reconnects as it asks, at most MaxReconnectAttempts times; raises EFailOver when the event
  // asked to re-execute after a reconnect that succeeded. Without an event nothing changes.
  // A call while this connection is already handling an error returns at once.
  virtual void HandleError(Exception& E, bool& Fail);
  // Records the connect tick and sets the valid flag; a provider opens the database first
  // and calls this last.
  virtual void Connect(std::string_view ConnectString);
  virtual void Disconnect();  // abstract
  virtual void Ping();        // abstract
  // Server, user name, password, properties 27, 28, 47 and 101, the error event, the I/O
  // handler and the contents of the four option objects.
  virtual void Assign(TNyConnection* Source);
  virtual void AssignConnect(TNyConnection* Source);  // abstract
  // Made from GetTransactionClass on first use, listing this connection.
  virtual TNyTransaction* GetInternalTransaction();
  virtual void SetIsolationLevel(TNyIsolationLevel Value) { IsolationLevel = Value; }
  virtual void SetUsername(std::string_view Value) { Username = AnsiString(Value); }
  virtual void SetPassword(std::string_view Value) { Password = AnsiString(Value); }
  virtual void SetServer(std::string_view Value) { Server = AnsiString(Value); }
  virtual bool CheckIsValid();  // abstract
  // Clears the error event and the owner reference and hands the connection to its pool
  // (which must exist: an assertion otherwise). When the pool did not keep it, the pool has
  // freed it and the caller must not touch it again.
  virtual void ReturnToPool();
  // Whether a pooled connection still is one that its settings open, so that its pool may hand
  // it out again or keep it: a provider answers false when the database it has open is no
  // longer the one its settings name, when its key changed since it connected, or when it holds
  // a session's own database. Asked on every return, by the validation thread (which holds the
  // connection alone then) and on every hand-out; only then (HandingOut, on the caller's thread)
  // may the provider also read the database, as a connect would. The base answers true.
  virtual bool IsReusable(bool HandingOut) {
    (void)HandingOut;
    return true;
  }
  // Brings a connection that comes back to its pool to the state a fresh connection of its
  // settings has: its transaction rolled back, what its user attached or created for the
  // session dropped, the settings its user changed set back. False when that cannot be done;
  // the pool closes the connection then. The base answers true.
  virtual bool ResetForReuse() { return true; }
  virtual AnsiString GetServerVersion();      // abstract
  virtual AnsiString GetServerVersionFull();  // abstract
  virtual AnsiString GetClientVersion();      // abstract
  virtual Int32 ReservedQuery1() { return 0; }
  virtual bool ReservedQuery2() { return true; }
  virtual bool ReservedQuery3() { return false; }
  // The property table of the connection; reading and writing accept different sets. Unknown
  // identifiers raise "Internal error in TNyConnection.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);

  // ===== Other operations =====

  const TSQLInfo* GetSQLInfo();
  TNyMapRules* GetMapRules();
  bool GetConnected() const { return Connected; }
  void SetConnected(bool Value);
  const AnsiString& GetUsername() const { return Username; }
  const AnsiString& GetPassword() const { return Password; }
  const AnsiString& GetServer() const { return Server; }

  // The one-slot caches, safe from several threads: Get hands out the parked object when
  // CanReuse accepts it (a refused one is freed) or makes a new one; Release parks the object
  // when the slot is empty, else frees it, and clears the caller's pointer. A record set is
  // closed before it is parked; when closing fails it is freed and the failure propagates.
  std::unique_ptr<TNyCommand> GetInternalCommand();
  void ReleaseInternalCommand(std::unique_ptr<TNyCommand>& Command);
  std::unique_ptr<TNyRecordSet> GetInternalRecordSet();
  void ReleaseInternalRecordSet(std::unique_ptr<TNyRecordSet>& RecordSet);

  // Runs one statement on the internal command, which goes back to its slot also when the
  // statement fails.
  void ExecuteSQL(std::string_view SQL);
  // Opens the internal record set on SQL; nil (the record set given back) when it holds no
  // record. The caller gives the record set back with ReleaseInternalRecordSet. When opening
  // fails the record set is freed and the failure propagates.
  std::unique_ptr<TNyRecordSet> OpenInternalRecordSet(std::string_view SQL);

  // The class name of the owner reference; empty without one.
  AnsiString GetOwnerName() const;

  // ===== Fields =====

  TNyErrorEvent OnError;
  TNyNotifyEvent OnConnectionLost;
  TNyNotifyEvent OnReconnected;
  // The monotonic millisecond clock at the last Connect; 64 bits, so that a pool's lifetime test
  // does not wrap after 49.7 days.
  UInt64 ConnectTick = 0;
  bool Connected = false;
  bool OwnsHandle = true;  // false while the handle is shared with another connection
  AnsiString Username;
  AnsiString Password;
  AnsiString Server;
  bool Flag5 = false;  // property 5, stored only
  bool CursorFlag = false;
  bool Flag19 = false;  // property 19, stored only
  TNyIsolationLevel IsolationLevel = ilReadCommitted;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool Flag47 = true;  // property 47, stored only
  TTimeKind TimeKind = tkLocal;
  Byte DefaultSortType = 0;  // a TSortType
  bool Valid = true;         // the pool keeps only valid connections
  // Written by the pool; not owned. Set before Connect for a connection that its pool will take
  // back, so that the provider notes then what a reused connection must still match.
  TNyConnectionPool* Pool = nullptr;
  UInt32 PoolGeneration = 0;
  TObject* OwnerReference = nullptr;  // opaque; handed to every internal command
  bool InErrorHandling = false;       // re-entrancy guard of HandleError, not a lock
  bool Reconnected = false;
  TNyIOHandler* IOHandler = nullptr;  // not owned
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  TSSHOptions SSHOptions;
  TSSLOptions SSLOptions;

 protected:
  [[noreturn]] static void RaiseInvalidProp(const char* Operation, Int32 Prop);
  // Frees the parked command and record set and the internal transaction (made again on
  // demand). The base destructor calls it too.
  void FreeInternalObjects();

 private:
  std::unique_ptr<TSQLInfo> sqlInfo_;
  std::unique_ptr<TNyMapRules> mapRules_;
  std::unique_ptr<TNyTransaction> internalTransaction_;
  TCriticalSection cacheLock_;  // guards the two slots only
  std::unique_ptr<TNyCommand> cachedCommand_;
  std::unique_ptr<TNyRecordSet> cachedRecordSet_;
};

// ---------------------------------------------------------------------------------------------
// TNyConnector

// The base of objects that connect on behalf of a pool; no provider of this system supplies
// one. Its operations other than the constructor and CreateException are reserved slots.
class TNyConnector : public TObject {
  NY_CLASS(TNyConnector, TObject)
 public:
  explicit TNyConnector(TNyConnection* Connection) : Connection(Connection) {}

  // A new base exception carrying E's message.
  virtual std::unique_ptr<Exception> CreateException(const Exception& E);
  virtual void ReservedOperation1();  // abstract
  virtual void ReservedOperation2();  // abstract
  virtual void ReservedOperation3();  // abstract
  virtual AnsiString ReservedText() { return {}; }
  virtual void ReservedOperation4();  // abstract
  virtual void ReservedOperation5();  // abstract

  void SetCallbacks(TNyNotifyEvent First, TNyNotifyEvent Second) {
    Callback1 = std::move(First);
    Callback2 = std::move(Second);
  }

  TNyConnection* Connection;  // not owned
  TNyNotifyEvent Callback1;
  TNyNotifyEvent Callback2;
};

// ---------------------------------------------------------------------------------------------

// The name that starts at the 1-based Pos of List and runs to the next ";" or the end, trimmed;
// Pos moves past the ";" (or to the length + 1). A Pos outside the list gives an empty name.
void ExtractFieldName(AnsiString& Name, std::string_view List, Int32& Pos);
