#pragma once
// Module HxSecureConnection: what the web clients share below the HTTP protocol. The small
// values (THxVersion, THxNetworkCredential, THxWebProxy) and the URL and header-text parser
// THxHttpParser; THxSecureConnection, the reference-counted plain-or-TLS connection with its
// parameter set THxSecureConnectionParameters, which is also the key of the connection pools;
// and the pools themselves (THxConnectionPool, one per key, kept by the process-wide
// THxConnectionPoolManager and walked every 30 s by its THxValidateThread).
//
// A connection's first reference belongs to its creator (the pool for pooled connections);
// every other holder calls AddRef and Release. TLS comes from the TLS client component, which
// registers its factory with SetSecureClientFactory; without one, secure connections cannot be
// initialised.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/Ownership.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/tls/HxSSLClient.h"
#include "vio/NyVio.h"

namespace hxsecureconnection {

inline constexpr const char* sinvalidversion = "Invalid version format";
inline constexpr const char* sconnectionactive = "Secure connection is already created";
inline constexpr const char* sinvalidinputargs = "Invalid input arguments";
inline constexpr const char* sconnectionclosed =
    "Error on data reading from the connection: \r\nAn existing connection was forcibly closed";
inline constexpr const char* smaxconnectionsreached = "Maximum connections reached in pool";
inline constexpr const char* spoolcleared = "The connection pool was cleared";
inline constexpr const char* snosecureclient = "TLS is not available: no TLS client is registered";

}  // namespace hxsecureconnection

// ---------------------------------------------------------------------------------------------
// Web values

// A protocol version of two to four numbers; a negative Build or Revision is absent.
class THxVersion : public TPersistent {
  NY_CLASS(THxVersion, TPersistent)
 public:
  THxVersion() = default;
  THxVersion(Int32 major, Int32 minor, Int32 build = -1, Int32 revision = -1)
      : Major(major), Minor(minor), Build(build), Revision(revision) {}

  void AssignTo(TPersistent* Dest) const override;
  bool IsEqual(const THxVersion& Other) const;
  AnsiString ToString() const;
  // Digits and dots, two to four parts, each at most 134217727; else EConvertError "Invalid
  // version format" (parts stored before the fault stay).
  void Parse(std::string_view Text);

  Int32 Major = 0;
  Int32 Minor = 0;
  Int32 Build = -1;
  Int32 Revision = -1;
};

enum THxWebAuthenticationType : Byte { watBasic, watDigest, watBearerToken, watOther };

class THxNetworkCredential : public TPersistent {
  NY_CLASS(THxNetworkCredential, TPersistent)
 public:
  THxNetworkCredential() = default;
  void AssignTo(TPersistent* Dest) const override;

  THxWebAuthenticationType AuthenticationType = watBasic;
  AnsiString Domain;
  AnsiString Password;
  AnsiString UserName;
  AnsiString Token;
};

class THxWebProxy : public TPersistent {
  NY_CLASS(THxWebProxy, TPersistent)
 public:
  THxWebProxy() = default;
  void AssignTo(TPersistent* Dest) const override;

  const THxNetworkCredential& GetCredentials() const { return Credentials; }
  THxNetworkCredential& GetCredentials() { return Credentials; }
  void SetCredentials(const THxNetworkCredential& Value) { Credentials.Assign(&Value); }

  AnsiString Address;
  Integer Port = 8080;
  TNySocksVersion SocksVersion = svNoSocks;
  bool UseSystemSettings = false;
  // Whether the last connection of the request took its proxy from the system settings; not
  // copied.
  bool UsedSystemProxy = false;

 private:
  THxNetworkCredential Credentials;
};

// Splitting URLs, token lists, header lines and parameter lists, and form encoding. Trimming
// removes the characters 0 to 32 at both ends; positions in the comments are 1-based.
class THxHttpParser {
 public:
  THxHttpParser() = delete;

  // Never fails; missing parts are empty. Scheme keeps its ":", Port its ":", Params its ";",
  // Query its "?", Fragment its "#"; an empty Path is "/". A bracketed IPv6 host is not
  // recognised.
  static void ParseURL(std::string_view URL, AnsiString& Scheme, AnsiString& User,
                       AnsiString& Password, AnsiString& Host, AnsiString& Port, AnsiString& Path,
                       AnsiString& Document, AnsiString& Params, AnsiString& Query,
                       AnsiString& Fragment);
  static AnsiString ExtractField(std::string_view S, char Separator, Int32 Index);
  static Int32 FieldCount(std::string_view S, char Separator);
  // Name before the first ":" as it stands, the value after it trimmed.
  static void ParseHeader(std::string_view Line, AnsiString& Name, AnsiString& Value);
  static void SplitAndTrim(std::vector<AnsiString>& Items, std::string_view S, char Separator);
  static bool HasToken(std::string_view Name, std::string_view List);
  static void ReplaceToken(AnsiString& Result, std::string_view List, std::string_view Name,
                           std::string_view NewValue);
  // Comma-separated name=value (or name:value) items, quotes removed; optionally in braces.
  static std::unique_ptr<TStrValueStringList> ParseParameters(std::string_view Text);
  // application/x-www-form-urlencoded; a null Encoding means UTF-8.
  static AnsiString UrlEncode(std::string_view Text, const Encoding* Enc = nullptr);
};

// ---------------------------------------------------------------------------------------------
// Secure connection

// Every TLS setting equal; handlers cannot be compared, so options that carry any equal no
// others.
bool SameSSLOptions(const THxSSLClientOptions& A, const THxSSLClientOptions& B);

// The parameter set of a connection, and the key of its pool (IsEqual).
class THxSecureConnectionParameters : public TPersistent {
  NY_CLASS(THxSecureConnectionParameters, TPersistent)
 public:
  THxSecureConnectionParameters() = default;
  void AssignTo(TPersistent* Dest) const override;
  // The pool key: everything but Timeout and the proxy's ResolveDNS; texts without regard to
  // case. The TLS settings join the key with the TLS client's options.
  bool IsEqual(const THxSecureConnectionParameters* Other) const;

  TProxyOptions ProxyOptions;
  // Join the key only for secure connections.
  THxSSLClientOptions SSLOptions;
  Int32 MinPoolSize = 0;
  Int32 MaxPoolSize = 100;
  Int32 ConnectionLifetime = 0;  // milliseconds; 0 = unlimited
  AnsiString ConnectionGroupName;
  AnsiString UserAgent;
  AnsiString BindAddress;
  AnsiString HostName;
  Int32 Port = 0;
  TIPVersion IPVersion = ivIPv4;
  Int32 Timeout = 0;  // seconds
  bool IsSecure = false;
  bool AsyncReading = true;
};

// The TLS side of a secure connection, as the TLS client component provides it. The connection
// opens it in plain mode (Connect), may speak through it (a proxy tunnel), and then switches it
// to TLS (SetIsSecure).
class THxSecureClient {
 public:
  virtual ~THxSecureClient() = default;
  virtual void Connect(THxCancellationToken* Token) = 0;
  virtual bool GetConnected() = 0;
  // close_notify when TLS is on, then the socket.
  virtual void Disconnect() = 0;
  virtual void SetIsSecure(bool Value) = 0;
  virtual bool GetIsSecure() = 0;
  virtual Integer WriteBuffer(const void* Buffer, Integer Count) = 0;
  virtual Integer ReadBuffer(void* Buffer, Integer Count) = 0;
  virtual bool WaitForData(Integer Timeout) = 0;
  virtual void SetTimeout(Integer Seconds) = 0;
  virtual void SetBindAddress(const AnsiString& Address) = 0;
  virtual void SetDisableCloseSocketOnShutdownAlert(bool Value) = 0;
  // Raises a copy of the exception a background read recorded; returns when there is none.
  virtual void RaisePendingException() = 0;
  virtual bool GetUsedSystemProxy() = 0;
  virtual void SetOnAsyncReceive(TNotifyEvent Handler) = 0;
  virtual void SetOnDisconnect(TNotifyEvent Handler) = 0;
  virtual TNotifyEvent GetOnDisconnect() = 0;
  virtual AnsiString GetLocalIP() = 0;
  virtual Integer GetLocalPort() = 0;
  virtual AnsiString GetRemoteIP() = 0;
  virtual Integer GetRemotePort() = 0;
  virtual int SetSocketOption(Integer Level, Integer Name, Int32 Value) = 0;
  // The TLS client behind this side, for the session operations; null when there is none.
  virtual THxSSLClient* GetSSLClient() = 0;
  // Hands a read deadline (TNyVioSocket::SetReadDeadline; 0 clears it) to the socket below.
  // False when that socket is read by a thread of the TLS client's own, whose reads the
  // deadline would reach too late: the caller then bounds its own waits.
  virtual bool SetReadDeadline(Integer Milliseconds) = 0;
};

// Makes the TLS side from THxSSLClient (the factory registered unless another one is set).
std::unique_ptr<THxSecureClient> CreateSSLSecureClient(const THxSecureConnectionParameters& Params,
                                                       std::unique_ptr<TNyVio> Transport);

// Makes the TLS client of a secure connection from its parameters; with a transport, the client
// wraps that already connected transport (and owns it).
using THxSecureClientFactory = std::function<std::unique_ptr<THxSecureClient>(
    const THxSecureConnectionParameters& Params, std::unique_ptr<TNyVio> Transport)>;
// Registered by the TLS client's unit; an empty function removes it.
void SetSecureClientFactory(THxSecureClientFactory Factory);

class THxConnectionPool;

class THxSecureConnection : public TNyWebHandler {
  NY_CLASS(THxSecureConnection, TNyWebHandler)
 public:
  THxSecureConnection() = default;

  // A new connection with Init done; the caller holds its one reference.
  static TRef<THxSecureConnection> Create(const THxSecureConnectionParameters& Params);
  // A new transport (or TLS client) for Params; nothing is opened.
  void Init(const THxSecureConnectionParameters& Params);
  // Wraps a transport that is already connected; the connection owns it.
  void InitWithTransport(const THxSecureConnectionParameters& Params,
                         std::unique_ptr<TNyVio> Transport);
  // Opens the TCP connection (TLS stays off); Token's cancellation closes the transport.
  void Connect(THxCancellationToken* Token = nullptr);
  // Closes once; a pooled connection is handed back (its pool's idle ones get tested), also
  // one that an abort closed before.
  void Close();
  // Close for a holder that is letting the connection go: a failure there has no one left to
  // tell, so it is dropped.
  void CloseQuietly() noexcept;
  // Closes once without handing back; any thread may call it to stop a blocked read or write.
  void Abort();
  // True once Abort closed the connection, until it is opened again.
  bool GetAborted();
  void ReturnToPool();
  // No I/O: whether the connection is open and not closed.
  bool CheckIsValid();

  bool GetIsSecure();
  // Runs the TLS handshake on a secure connection; nothing for a plain one.
  void SetIsSecure(bool Value);
  // The TLS session; null for a plain connection or before the handshake.
  THxSSLSessionInfo* GetSessionInfo();
  void SetSessionInfo(const THxSSLSessionInfo* Info);
  // Offers Source's session on the next handshake; a source with nothing to resume is ignored.
  void ResumeSessionFrom(THxSecureConnection* Source);
  void Renegotiate();
  // Seconds; 0 or less sets no limit. Each read and write waits at most this long.
  void SetTimeout(Integer Seconds);
  Integer GetTimeout() const { return TimeoutSeconds; }
  // Until ClearReadDeadline, a read still waiting for data once Milliseconds (more than 0) have
  // passed from now fails with SocketException "The reading timed out after %d milliseconds"
  // (TimedOutErrorCode), however many reads came before.
  void SetReadDeadline(Integer Milliseconds);
  void ClearReadDeadline();
  // After a read that gave nothing: raises the failure behind it (a time-out, a reset, an
  // abort); returns when the peer simply ended the stream.
  void CheckReadError();
  // Whether E is what a read raises when the peer ended the stream in order (no failure).
  static bool IsEndOfStream(const SocketException& E);
  void SetSocketOption(Integer Level, Integer Name, Int32 Value);
  AnsiString GetLocalIP();
  Integer GetLocalPort();
  AnsiString GetRemoteIP();
  Integer GetRemotePort();
  bool GetUsedSystemProxy();
  void SetOnAsyncReceive(TNotifyEvent Handler);
  TNotifyEvent GetOnDisconnect();
  void SetOnDisconnect(TNotifyEvent Handler);
  void SetDisableCloseSocketOnShutdownAlert(bool Value);

  bool GetConnected() override { return GetIsUsable(); }
  bool WaitForData(Integer Timeout) override;
  bool GetIsUsable();
  bool IsValid() const { return Valid.load(); }
  // The plain transport; null for a secure connection.
  TNyVio* GetTransport() const { return Transport.get(); }

  // Pool bookkeeping (the pool's own fields, guarded by its locks).
  UInt32 ConnectTickCount = 0;
  Int32 PoolGeneration = 0;
  THxConnectionPool* Pool = nullptr;

 protected:
  // Frees what is left without handing back: the release that reached here was the last.
  ~THxSecureConnection() override;

  Integer InternalWrite(const void* Buffer, Integer Offset, Integer Count) override;
  void RaiseLastError() override;
  Integer InternalReadNoWait(void* Buffer, Integer Offset, Integer Count) override;

 private:
  // Init and InitWithTransport: the state of a connection over Wrapped, or without it over a
  // transport of its own.
  void InitOver(const THxSecureConnectionParameters& Params, std::unique_ptr<TNyVio> Wrapped);
  void CreateSSLClient(const THxSecureConnectionParameters& Params,
                       std::unique_ptr<TNyVio> Wrapped);
  void SetBindAddress(const AnsiString& Address);
  // Marks closed (and aborted, for Abort) under Lock; false when another call did so first.
  bool BeginClose(bool Abort);
  void CloseTransport();
  // WaitForData of the transport or the TLS client, past the read buffer.
  bool WaitForTransport(Integer Timeout);

  TCriticalSection Lock;
  std::unique_ptr<TNyVio> Transport;
  std::unique_ptr<THxSecureClient> SSLClient;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool IsSecureMode = false;
  std::atomic<bool> Valid{false};
  bool Closed = false;   // guarded by Lock
  bool Aborted = false;  // guarded by Lock
  TNotifyEvent OnAsyncReceive;
  Integer TimeoutSeconds = 0;
  // The read deadline's end (GetTickCount64) and limit; 0 for none. Set, cleared and read by
  // the thread that reads.
  UInt64 ReadDeadline = 0;
  Integer ReadDeadlineLimit = 0;
  // Whether the transport itself enforces the deadline.
  bool DeadlineInTransport = false;
};

// A minimal stream over a connection (not owned, not referenced).
class THxSecureConnectionStream : public TStream {
  NY_CLASS(THxSecureConnectionStream, TStream)
 public:
  explicit THxSecureConnectionStream(THxSecureConnection* Connection);
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64, TSeekOrigin) override { return 0; }
  Int64 GetSize() override { return 0; }

 private:
  THxSecureConnection* Connection;
};

// ---------------------------------------------------------------------------------------------
// Connection pools

class THxConnectionPoolManager;

class THxConnectionPool : public TObject {
  NY_CLASS(THxConnectionPool, TObject)
 public:
  THxConnectionPool(THxConnectionPoolManager* Manager, const THxSecureConnectionParameters& Params);
  ~THxConnectionPool() override;

  // An idle connection (valid) or a new unconnected one; waits while MaxPoolSize are out, and
  // raises spoolcleared once the pool is shut.
  THxSecureConnection* GetConnection();
  // True when the connection went back into the ring; otherwise it was closed and released.
  bool ReturnConnection(THxSecureConnection* Connection);
  void Validate();
  void Invalidate() { Generation.fetch_add(1); }
  Int32 GetTotalConnectionsCount();

  const THxSecureConnectionParameters& GetParameters() const { return Parameters; }
  THxConnectionPoolManager* GetManager() const { return Manager; }
  Int32 Users = 0;  // guarded by the manager's Lock
  TCriticalSection GetLock;

  Int32 GetIdleCount();
  // Closes the idle connections; those still out are closed as they come back.
  void Detach() {
    Detached = true;
    Clear();
  }
  // Hands out nothing more: the requesters waiting for a slot and any later ones fail.
  void Shut();

 private:
  bool TakeConnection(THxSecureConnection*& Connection, Int32& Version, bool CountAsUsed);
  void PutConnection(THxSecureConnection* Connection, Int32 Version);
  void FreeConnection(THxSecureConnection*& Connection, bool KeepUsed);
  void IncUsed();  // under UsedLock
  void DecUsed();
  THxSecureConnection* CreateNewConnection();
  bool IsLifetimeValid(const THxSecureConnection* Connection) const;
  bool CheckConnection(THxSecureConnection* Connection);
  void Clear();

  THxConnectionPoolManager* Manager;
  THxSecureConnectionParameters Parameters;
  std::vector<THxSecureConnection*> Idle;
  std::vector<Int32> IdleVersions;
  Int32 IdleCount = 0;
  Int32 TakeIndex = 0;
  Int32 PutIndex = 0;
  Int32 ReturnCounter = 0;
  Int32 History[8] = {};
  Int32 Surplus = 0;
  std::atomic<Int32> Generation{0};
  TEvent NotFullEvent{true, true};
  TCriticalSection RingLock;
  TCriticalSection UsedLock;
  TCriticalSection CounterLock;
  Int32 Used = 0;
  std::atomic<bool> Detached{false};
  bool Shutting = false;  // guarded by UsedLock
};

class THxValidateThread : public TThread {
  NY_CLASS(THxValidateThread, TThread)
 public:
  explicit THxValidateThread(THxConnectionPoolManager* Manager);
  ~THxValidateThread() override;
  // Wakes the thread to wait again with the current period.
  void PeriodChanged();

 protected:
  void Execute() override;
  void TerminatedSet() override { WakeEvent.SetEvent(); }

 private:
  THxConnectionPoolManager* Manager;
  TEvent WakeEvent{true, false};
};

class THxConnectionPoolManager : public TObject {
  NY_CLASS(THxConnectionPoolManager, TObject)
 public:
  // The HTTP request's entry point; the result is idle and valid or new and unconnected.
  static THxSecureConnection* GetConnection(const THxSecureConnectionParameters& Params);
  static void Clear();
  static Int32 PoolCount();
  // The time between the starts of two passes, 30000 ms unless changed (tests shorten it); the
  // running thread waits anew with the new period.
  static void SetValidatePeriod(UInt32 Milliseconds);
  static UInt32 GetValidatePeriod();

  THxConnectionPoolManager();
  ~THxConnectionPoolManager() override;

 private:
  friend class THxValidateThread;
  THxConnectionPool* GetConnectionPool(const THxSecureConnectionParameters& Params);
  void ReleaseConnectionPool(THxConnectionPool* Pool);
  // One pass: validates every pool and drops the unused empty ones; false once terminated.
  bool ValidatePass(const TThread* Thread);
  void ClearPools();

  std::vector<std::unique_ptr<THxConnectionPool>> Pools;  // guarded by Lock
  // Cleared pools whose connections are still out; freed once all came back.
  std::vector<std::unique_ptr<THxConnectionPool>> Retired;
  TCriticalSection Lock;
  std::unique_ptr<THxValidateThread> ValidateThread;
};

// Whether the pool registry still exists (false once the process shuts the pools down).
bool PoolRegistryExists();
// Stops the validation thread and frees the manager and its pools for good (idempotent); a
// pooled request raises spoolcleared afterwards. The registry's own end at process end does it.
void ShutdownConnectionPools();
