#pragma once
// TRecordLayer: the TLS record protocol of one connection. It frames outgoing content into
// records built directly in the memory of an output pipe (which the connection drains to its
// transport), takes complete incoming records out of the connection's TRecordMessage, removes
// their protection in place and hands the content to the handshake layer or to the receive
// buffer. It owns the handshake layer and both directions' protection, keeps the sequence
// numbers, enforces the record size limits and asks for new keys when one key has protected
// too many records.
//
// Locks: the write lock covers every record written and every change of the write protection
// (the handshake layer holds it while it processes a handshake record); the flush lock is held
// by whoever drains the pipe. Reset takes the write lock, then the flush lock. ProcessRecords
// runs on one reading thread at a time and may run while another thread sends.

#include <memory>

#include "crypto/NyHashAlgorithm.h"
#include "crypto/NyRNG.h"
#include "crypto/NySymmetricAlgorithm.h"
#include "rtl/SyncObjs.h"
#include "security/foundation/HxPipe.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/HxSSLMessages.h"
#include "security/tls/HxSSLTypes.h"

// Where the record layer delivers received application data (the connection's receive
// buffer).
class IHxDataReceiver {
 public:
  virtual void Write(const void* Buffer, Integer Offset, Integer Count) = 0;

 protected:
  ~IHxDataReceiver() = default;
};

// The protection of one direction; everything in it is owned and replaced together.
struct TRecordProtection {
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  std::unique_ptr<THashAlgorithm> MAC;  // none for AEAD suites
  bool IsAES = false;                   // AES-GCM carries an explicit nonce below TLS 1.3
  // AEAD: the fixed IV left-aligned in 12 bytes (the rest random when writing, zero when
  // reading). CBC: one block for the per-record IV.
  TBytes Nonce;
  TBytes AdditionalData;  // AEAD: 5 bytes under TLS 1.3, else 13
  TBytes ReceivedMAC;     // read side with a MAC
  // Wipes the nonce and frees cipher and MAC.
  void Clear();
};

class TRecordLayer : public TObject {
  NY_CLASS(TRecordLayer, TObject)
 public:
  static constexpr Integer DefaultMaxFragmentLength = 16384;
  // Records one key may protect before new keys are asked for, and how many more the peer
  // may send while the request is pending.
  static constexpr UInt64 KeyUseLimit = 16777216;
  static constexpr UInt64 KeyUseGrace = 20;
  // Records in a row that carry nothing (empty application data, a TLS 1.3 compatibility
  // ChangeCipherSpec) and ignored warning alerts in a row that a peer may send before it is
  // refused with unexpected_message: a peer must not keep us busy without moving on. Any
  // handshake record or application byte starts both counts again.
  static constexpr Integer MaxEmptyRecords = 32;
  static constexpr Integer MaxWarningAlerts = 5;

  // Options is not owned. Creates the handshake layer from HandshakeLayerClass. A missing
  // process-wide random generator raises Exception "Internal Error".
  TRecordLayer(THxSecurityOptions* Options, const THandshakeLayerClass* HandshakeLayerClass);
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;
  ~TRecordLayer() override;

  // Starts afresh: a new handshake layer of the same class, no protection, sequences 0.
  void Reset();

  // Install one direction's protection (Cipher required: EHxError seInvalidInputArgs). An AEAD
  // fixed IV outside 4..12 bytes raises alert decode_error with seInvalidInputArgs and leaves
  // the installed protection as it was. The side's sequence number restarts at 0.
  void SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& FixedIV,
                      std::unique_ptr<THashAlgorithm> MAC);
  void SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& FixedIV,
                     std::unique_ptr<THashAlgorithm> MAC);

  // Writes Count bytes as records of at most MaxFragmentLength bytes; a Count of 0 writes one
  // empty record.
  void SendData(const void* Buffer, Integer Count, THxContentType ContentType);
  // The message's header and body as handshake records.
  void SendMessage(const THandshakeMessage& Message);
  // Processes every complete record buffered in Record; BytesMissing tells how many more bytes
  // the next record needs (0: none buffered). Returns the status of the last record.
  THxSSLStatus ProcessRecords(TRecordMessage& Record, IHxDataReceiver& Receiver,
                              Integer& BytesMissing);

  void StartHandshake();
  void Renegotiate();
  void Shutdown();
  bool GetInHandshake() const;

  THandshakeLayer* GetHandshakeLayer() const { return handshakeLayer_.get(); }
  THxSecurityOptions* GetOptions() const { return options_; }
  // The output of the layer: the records written so far.
  THxPipeReader* GetOutput() const { return pipe_->GetReader(); }
  TCriticalSection& WriteLock() { return writeLock_; }
  TCriticalSection& FlushLock() { return flushLock_; }
  // Not signalled while a handshake runs.
  TEvent& HandshakeDoneEvent() { return handshakeDoneEvent_; }
  bool HasWriteProtection() const { return write_.Cipher != nullptr; }
  bool HasReadProtection() const { return read_.Cipher != nullptr; }

  Integer ReadExpansion = 2048;
  Integer MaxFragmentLength = DefaultMaxFragmentLength;
  // Protected records of the current keys, per direction.
  UInt64 ReadSequence = 0;
  UInt64 WriteSequence = 0;

 private:
  // Checks a fixed IV and builds the protection of one side.
  void InstallProtection(TRecordProtection& Side, bool WriteSide,
                         std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& FixedIV,
                         std::unique_ptr<THashAlgorithm> MAC);
  // One record of Count content bytes.
  void WriteRecord(const Byte* Content, Integer Count);
  // Protects the content already behind the header gap of Record; returns RecordLength.
  Integer Protect(Byte* Record, const Byte* Content, Integer Count);
  // Removes the protection of the record at Record.RecordStart.
  void Unprotect(TRecordMessage& Record);
  void UnprotectCBC(TRecordMessage& Record, THxSSLProtocol Protocol);
  void UnprotectAEAD(TRecordMessage& Record, THxSSLProtocol Protocol);
  // The record MAC of the 5 header bytes at Header and Count content bytes.
  TBytes ComputeMAC(THashAlgorithm& MAC, UInt64 Sequence, const Byte* Header, const Byte* Content,
                    Integer Count, THxSSLProtocol Protocol);
  // Extra hash blocks so that a MAC over Count of at most MaxCount bytes costs what one over
  // MaxCount bytes costs.
  void EqualizeMACWork(THashAlgorithm& MAC, Integer Count, Integer MaxCount);
  // Header check: sets Record.FragmentLength; the bytes the next record still needs.
  Integer CheckHeader(TRecordMessage& Record);
  // One more record in a row that carried nothing; too many raise unexpected_message.
  void CountEmptyRecord();
  // The key-use limit applies to a server, or to a client that asks for it.
  bool ActsOnKeyUseLimit() const;
  bool PlainChangeCipherSpec(THxContentType ContentType) const;

  THxSecurityOptions* options_;  // not owned
  IHxRandomRef random_;
  std::unique_ptr<THxPipe> pipe_;
  TRecordProtection write_;
  TRecordProtection read_;
  const THandshakeLayerClass* handshakeLayerClass_;
  std::unique_ptr<THandshakeLayer> handshakeLayer_;
  TRecordMessageInfo info_;
  TCriticalSection writeLock_;
  TCriticalSection flushLock_;
  TEvent handshakeDoneEvent_{true, false};
  // Runs of records that moved nothing on (ProcessRecords' thread only).
  Integer emptyRecords_ = 0;
  Integer warningAlerts_ = 0;
};
