#pragma once
// The vocabulary of the TLS engine that the other TLS units share: the roles and results of a
// connection, the content, handshake and alert codes, version and compression helpers, the
// cipher-suite collection a user fills, session tickets and the session data resumption keeps,
// the completion record of asynchronous operations, and the RFC 7919 finite-field groups.
// The protocol, suite, scheme and group enumerations come from the algorithm catalogue.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxClasses.h"
#include "security/pki/HxCipherSuites.h"
#include "security/pki/HxX509Names.h"

class THxCertificate;

// The role of the local side of a connection.
enum THxSSLConnectionEnd : Byte { ceClient, ceServer };

// The compression policy of a connection. Only the null method is ever offered or accepted:
// the DEFLATE component of the foundation produces no output and would lose data.
enum THxCompression : Byte { csNone, csAllowed, csRequired };
using THxCompressionArray = std::vector<THxCompression>;

enum THxFiniteFieldGroupType : Byte { ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192 };
inline constexpr int FiniteFieldGroupCount = 5;

// The result of feeding received bytes to the layers.
enum THxSSLStatus : Byte { ssOK, ssContinueNeeded, ssMessageIncomplete, ssShuttedDown };

enum THxExtendedMasterSecretMode : Byte { emsmDisable, emsmAllow, emsmRequire };

enum THxContentType : Byte {
  ctChangeCipherSpec,
  ctAlert,
  ctHandshake,
  ctApplicationData,
  ctHeartBeat,
  ctUnknown,
};
// Wire codes of the content types, ctUnknown excluded.
inline constexpr Byte ContentTypeCodes[] = {20, 21, 22, 23, 24};

// Handshake message types; the last five are states of the handshake layer that never go on
// the wire.
enum THxHandshakeType : Byte {
  htHelloRequest,
  htClientHello,
  htServerHello,
  htNewSessionTicket,
  htEndOfEarlyData,
  htEncryptedExtensions,
  htCertificate,
  htServerKeyExchange,
  htCertificateRequest,
  htServerHelloDone,
  htCertificateVerify,
  htClientKeyExchange,
  htFinished,
  htKeyUpdate,
  htMessageHash,
  htShuttdownSent,
  htShuttdownRecv,
  htShuttedDown,
  htChangeCipherSpec,
  htNothing,
};
inline constexpr Byte HandshakeTypeCodes[] = {0,  1,  2,  4,  5,   8,   11,  12,  13,  14,
                                              15, 16, 20, 24, 254, 201, 202, 203, 204, 255};

enum THxAlertLevel : Byte { alWarning, alFatal };
inline constexpr Byte AlertLevelCodes[] = {1, 2};

enum THxAlertDescription : Byte {
  adCloseNotify,
  adUnexpectedMessage,
  adBadRecordMac,
  adDecryptionFailed,
  adRecordOverflow,
  adDecompressionFailure,
  adHandshakeFailure,
  adBadCertificate,
  adUnsupportedCertificate,
  adCertificateRevoked,
  adCertificateExpired,
  adCertificateUnknown,
  adIllegalParameter,
  adUnknownCa,
  adAccessDenied,
  adDecodeError,
  adDecryptError,
  adExportRestriction,
  adProtocolVersion,
  adInsufficientSecurity,
  adInternalError,
  adInappropriateFallback,
  adUserCanceled,
  adNoRenegotiation,
  adMissingExtension,
  adUnsupportedExtension,
  adUnrecognizedName,
  adBadCertificateStatusResponse,
  adUnknownPskIdentity,
  adCertificateRequired,
  adNoApplicationProtocol,
};
inline constexpr int AlertDescriptionCount = 31;
inline constexpr Byte AlertDescriptionCodes[] = {0,  10,  20,  21,  22,  30,  40,  42,  43, 44, 45,
                                                 46, 47,  48,  49,  50,  51,  60,  70,  71, 80, 86,
                                                 90, 100, 109, 110, 112, 113, 115, 116, 120};

enum THxKeyUpdateRequest : Byte { kurUpdateNotRequested, kurUpdateRequested };

// The ordered suite list a connection receives, one byte per element.
using THxSSLCipherAlgorithmArray = std::vector<THxSSLCipherAlgorithm>;

// The two-byte wire version, in this order on the wire.
struct THxSSLVersionRec {
  Byte Major = 0;
  Byte Minor = 0;
};

// Asks the owner for the local certificates to send: Acceptable holds the CA names the peer
// accepts (may be empty); the handler appends certificates (not owned by the list) to CertList.
using THxOnCertificateRequest = std::function<void(const THxDistinguishedNameList* Acceptable,
                                                   std::vector<THxCertificate*>& CertList)>;
// Asks whether the peer's certificate is to be verified at all.
using THxOnNeedVerifyCertificate = std::function<void(bool& NeedVerify)>;

// RFC 8446 4.1.3: the last 8 bytes of a server random that announce a downgrade, and the
// random of a HelloRetryRequest.
extern const Byte DowngradeTls12Sentinel[8];
extern const Byte DowngradeTls11Sentinel[8];
extern const Byte HelloRetryRequestRandom[32];

// ---------------------------------------------------------------------------------------------
// Helpers (class methods only)

class THxSSLVersionHelper : public TObject {
  NY_CLASS(THxSSLVersionHelper, TObject)
 public:
  THxSSLVersionHelper() = delete;
  // TLS 1.3 is announced as 3.3 in every version field; 3.4 appears only in supported_versions.
  static THxSSLVersionRec GetWireVersion(THxSSLProtocol Protocol);
  // Major * 10 + Minor: above 32 spTls12, 32 spTls11, 31 spTls1, anything else spSsl3.
  static THxSSLProtocol GetProtocolByVersion(THxSSLVersionRec Version);
  // The lowest member; spSsl3 for an empty set.
  static THxSSLProtocol GetLowestProtocol(THxSSLProtocols Protocols);
  // The highest member from spTls13 down to spTls1; spSsl3 when none of those is a member.
  static THxSSLProtocol GetHighestProtocol(THxSSLProtocols Protocols);
  // The highest member of Protocols not above Offered; false when there is none.
  static bool TryGetProtocol(THxSSLProtocols Protocols, THxSSLProtocol Offered,
                             THxSSLProtocol& Protocol);
  // As TryGetProtocol; none raises EHxError seNotAgreeOnProtocol.
  static THxSSLProtocol GetProtocol(THxSSLProtocols Protocols, THxSSLProtocol Offered);
};

class THxCompressionHelper : public TObject {
  NY_CLASS(THxCompressionHelper, TObject)
 public:
  THxCompressionHelper() = delete;
  // 0 (null) csNone, 1 (DEFLATE) csRequired; any other code raises EHxError
  // seInvalidCompressionAlgorithm. The handshake refuses a peer's choice of DEFLATE.
  static THxCompression GetCompression(Byte Code);
  // The compression_methods of a ClientHello: always the null method alone, [0]. csRequired
  // raises EHxError seCompressionNotSupported, since no compression can be negotiated.
  static TBytes GetCompressionMethods(THxCompression Compression);
};

class THxLayersHelper : public TObject {
  NY_CLASS(THxLayersHelper, TObject)
 public:
  THxLayersHelper() = delete;
  // 20..24 to ctChangeCipherSpec..ctHeartBeat, any other byte ctUnknown.
  static THxContentType GetContentType(Byte Code);
  // The inverse of HandshakeTypeCodes; a byte of no message htNothing.
  static THxHandshakeType GetHandshakeType(Byte Code);
  static Byte GetContentTypeCode(THxContentType Value);
  static Byte GetHandshakeTypeCode(THxHandshakeType Value);
  static Byte GetAlertDescriptionCode(THxAlertDescription Value);
};

// ---------------------------------------------------------------------------------------------
// The cipher-suite collection

class THxSSLCipherSuiteItem : public THxCollectionItem {
  NY_CLASS(THxSSLCipherSuiteItem, THxCollectionItem)
 public:
  THxSSLCipherSuiteItem() = default;
  void AssignTo(TPersistent* Dest) const override;
  // The suite's name ("RSA_AES_128_CBC_SHA", "NONE").
  AnsiString GetAsString() const override;
  // The trimmed text through TCipherSuites::ParseCipherSuiteName (case-insensitive, the
  // registry form with "TLS_" and "WITH_" accepted); no match raises seInvalidCipherAlgorithm.
  void SetAsString(std::string_view Value) override;

  THxSSLCipherAlgorithm CipherAlgorithm = caNone;
};

class THxSSLCipherSuites : public THxCollection {
  NY_CLASS(THxSSLCipherSuites, THxCollection)
 public:
  explicit THxSSLCipherSuites(TPersistent* Owner);
  THxSSLCipherSuiteItem* Items(int Index) const {
    return static_cast<THxSSLCipherSuiteItem*>(THxCollection::Items(Index));
  }
  THxSSLCipherSuiteItem* Add() { return static_cast<THxSSLCipherSuiteItem*>(TCollection::Add()); }
  // The algorithms in item order, duplicates kept.
  THxSSLCipherAlgorithmArray GetCipherAlgorithms() const;
};

// ---------------------------------------------------------------------------------------------
// Session tickets and session data

class THxNewSessionTicket;
// The class reference of tickets: copies are made through the source's own class.
class THxNewSessionTicketClass : public TClass {
 public:
  using TClass::TClass;
  std::unique_ptr<THxNewSessionTicket> CreateTicket() const;
};

class THxNewSessionTicket : public TPersistent {
  NY_CLASS_META(THxNewSessionTicket, TPersistent, THxNewSessionTicketClass)
 public:
  THxNewSessionTicket() = default;
  THxNewSessionTicket(const THxNewSessionTicket&) = delete;
  THxNewSessionTicket& operator=(const THxNewSessionTicket&) = delete;
  // A ticket destination receives all six fields (arrays copied).
  void AssignTo(TPersistent* Dest) const override;

  UInt32 CreationTime = 0;  // local Unix time of receipt or making
  UInt32 Lifetime = 0;      // seconds
  UInt32 AgeAdd = 0;        // ticket_age_add of TLS 1.3, 0 for TLS 1.2
  TBytes Nonce;
  TBytes Ticket;  // the opaque ticket, the PSK identity in TLS 1.3
  TBytes Binder;  // the PSK binder a server received for this identity
};

// An owning list of tickets.
class THxNewSessionTicketList : public TObject {
  NY_CLASS(THxNewSessionTicketList, TObject)
 public:
  THxNewSessionTicketList() = default;
  THxNewSessionTicketList(const THxNewSessionTicketList&) = delete;
  THxNewSessionTicketList& operator=(const THxNewSessionTicketList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // A bad index raises EListError.
  THxNewSessionTicket* Items(int Index) const;
  // The list owns the ticket from then on; a nil ticket raises seInvalidInputArgs.
  int Add(std::unique_ptr<THxNewSessionTicket> Ticket);
  void Delete(int Index);
  void Clear() { items_.clear(); }
  // Replaces the content by copies made through each source ticket's own class. When a copy
  // fails the list keeps its old content.
  void Assign(const THxNewSessionTicketList& Source);

 private:
  std::vector<std::unique_ptr<THxNewSessionTicket>> items_;
};

// What resumption keeps of a session. Copied, never shared, between its owners; the master
// secret is wiped whenever it is replaced, cleared or freed.
class THxSSLSessionInfo : public TPersistent {
  NY_CLASS(THxSSLSessionInfo, TPersistent)
 public:
  THxSSLSessionInfo() = default;
  THxSSLSessionInfo(const THxSSLSessionInfo&) = delete;
  THxSSLSessionInfo& operator=(const THxSSLSessionInfo&) = delete;
  ~THxSSLSessionInfo() override;

  bool GetEnabled() const { return Enabled; }
  // False also clears the session.
  void SetEnabled(bool Value);
  // Wipes and empties the master secret, clears ExtendedMasterSecret and the tickets; the
  // other fields stay.
  void Clear();
  const TBytes& GetMasterSecret() const { return masterSecret_; }
  // Stores a copy; the previous secret is wiped.
  void SetMasterSecret(const TBytes& Bytes);
  // A session-info destination receives every field: the peer certificate shared, the arrays
  // copied, the tickets copied deeply.
  void AssignTo(TPersistent* Dest) const override;

  bool Enabled = false;
  THxSSLCipherAlgorithm CipherAlgorithm = caNone;
  THxCompression Compression = csNone;
  THxSSLProtocol Protocol = spSsl3;
  // The peer's certificate; every copy of the session shares it, so it outlives the
  // connection that received it. A new handshake on the connection (a renegotiation) replaces
  // it; the object of the earlier one stays alive until the connection goes, so that a plain
  // pointer taken from it (get()) does not dangle. A copy of this reference keeps it for as long
  // as the copy lives.
  std::shared_ptr<THxCertificate> PeerCertificate;
  bool DisableInsertEmptyFragment = false;
  TBytes SessionID;
  bool ExtendedMasterSecret = false;
  TBytes TicketNonce;
  THxNewSessionTicketList Tickets;  // owned
  UInt32 TicketCounter = 0;

 private:
  TBytes masterSecret_;
};

// ---------------------------------------------------------------------------------------------
// Asynchronous completion

class IHxAsyncResult;
using IHxAsyncResultRef = std::shared_ptr<IHxAsyncResult>;

class IHxAsyncResult {
 public:
  virtual TObject* GetAsyncState() const = 0;
  virtual TEvent* GetAsyncWaitHandle() = 0;
  virtual bool GetIsCompleted() const = 0;

 protected:
  ~IHxAsyncResult() = default;
};

using THxAsyncCallback = std::function<void(const IHxAsyncResultRef& Result)>;

// The completion record of an asynchronous operation; made with std::make_shared so that the
// callback receives a reference that keeps it alive.
class THxAsyncResult : public TObject,
                       public IHxAsyncResult,
                       public std::enable_shared_from_this<THxAsyncResult> {
  NY_CLASS(THxAsyncResult, TObject)
 public:
  // Lock (optional, not owned) is held by the caller around SetCompleted; it is released
  // while the callback runs.
  THxAsyncResult(THxAsyncCallback Callback, TObject* AsyncState, TCriticalSection* Lock);
  THxAsyncResult(const THxAsyncResult&) = delete;
  THxAsyncResult& operator=(const THxAsyncResult&) = delete;
  ~THxAsyncResult() override;

  // Once only: stores Error, marks completion, runs the callback outside the lock (the lock is
  // re-entered even when the callback raises), then signals the wait event when it exists.
  void SetCompleted(std::unique_ptr<Exception> Error);
  // SetCompleted with the stored exception.
  void Complete();
  // Takes the stored exception out and raises it; nothing when none is stored.
  void RaiseError();

  TObject* GetAsyncState() const override { return asyncState_; }
  // Made on first use, signalled when the operation has completed.
  TEvent* GetAsyncWaitHandle() override;
  bool GetIsCompleted() const override;

 private:
  THxAsyncCallback callback_;
  TObject* asyncState_;     // not owned
  TCriticalSection* lock_;  // not owned
  mutable TCriticalSection stateLock_;
  bool isCompleted_ = false;
  std::unique_ptr<TEvent> waitHandle_;
  std::unique_ptr<Exception> error_;
};

// ---------------------------------------------------------------------------------------------
// RFC 7919 finite-field groups

// The prime of a group, built when the library is loaded; shared and never changed. A value
// outside the enumeration raises Exception "Internal error in FFDHE_PRIME.\r\nInvalid FFGType:
// <ordinal>".
const TBigInteger& FFDHE_PRIME(THxFiniteFieldGroupType FFGType);
// The generator of every group, 2.
const TBigInteger& FFDHE_GENERATOR();
