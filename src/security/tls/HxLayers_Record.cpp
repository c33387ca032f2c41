/*
 * Cuts outgoing data into SSL/TLS records, protects them and pushes them through a pipe, and in
 * the other direction unprotects received records in place and passes them on by content type.
 * Sending runs from SendData through WriteRecord to Protect under writeLock_; receiving runs from
 * ProcessRecords through CheckHeader and Unprotect to the routine for the cipher mode. Each
 * direction has its own TRecordProtection and a sequence number that restarts when a cipher is
 * installed; without a cipher, records travel as plaintext. The handshake layer supplies the
 * protocol version, handles handshake, alert and ChangeCipherSpec records, and sends the alerts
 * that end a failed connection.
 */
#include "security/tls/HxLayers_Record.h"

#include <cstring>

#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxConsts.h"

NY_CLASS_IMPL(TRecordLayer, TObject)

void TRecordProtection::Clear() {
  // Wiped before clear(), which only sets the size to zero and leaves the old bytes in the heap
  // block.
  WipeBytes(Nonce);
  Nonce.clear();
  AdditionalData.clear();
  ReceivedMAC.clear();
  // A null Cipher is what marks a side as unprotected, so after Clear records pass as plaintext
  // until a new cipher is installed.
  Cipher.reset();
  MAC.reset();
  IsAES = false;
}

TRecordLayer::TRecordLayer(THxSecurityOptions* Options,
                           const THandshakeLayerClass* HandshakeLayerClass)
    : options_(Options), random_(SharedRandom()), handshakeLayerClass_(HandshakeLayerClass) {
  if (!random_) throw Exception(sinternalerror);
  if (!Options || !HandshakeLayerClass) throw EHxError(seInvalidInputArgs);
  THxPipeOptions pipeOptions = HxDefaultPipeOptions;
  pipeOptions.MinSegmentSize = 4096;
  pipe_ = std::make_unique<THxPipe>(pipeOptions);
  // Created last because it receives this object, whose pipe and random source must already exist
  // by then.
  handshakeLayer_ = handshakeLayerClass_->CreateLayer(this, options_);
}

TRecordLayer::~TRecordLayer() {
  // The handshake layer may still write while it goes; free it before the pipe.
  handshakeLayer_.reset();
  write_.Clear();
  read_.Clear();
}

// Takes writeLock_ before flushLock_; code that needs both must keep that order or risk a
// deadlock. The pipe is kept, while keys, sequence numbers, counters and the handshake layer start
// afresh.
void TRecordLayer::Reset() {
  std::lock_guard<TCriticalSection> writeGuard(writeLock_);
  std::lock_guard<TCriticalSection> flushGuard(flushLock_);
  handshakeLayer_.reset();
  ReadSequence = WriteSequence = 0;
  write_.Clear();
  read_.Clear();
  // The wide allowance for record growth applies until SetReadCipher narrows it for the negotiated
  // protocol.
  ReadExpansion = 2048;
  emptyRecords_ = warningAlerts_ = 0;
  handshakeDoneEvent_.ResetEvent();
  handshakeLayer_ = handshakeLayerClass_->CreateLayer(this, options_);
}

bool TRecordLayer::GetInHandshake() const {
  return handshakeLayer_->GetInHandshake();
}

void TRecordLayer::StartHandshake() {
  // A SendData call made from inside the handshake layer takes writeLock_ again on the same
  // thread, so the lock has to be re-entrant.
  std::lock_guard<TCriticalSection> guard(writeLock_);
  handshakeLayer_->StartHandshake();
}

void TRecordLayer::Renegotiate() {
  std::lock_guard<TCriticalSection> guard(writeLock_);
  handshakeLayer_->RequestRenegotiation();
}

void TRecordLayer::Shutdown() {
  std::lock_guard<TCriticalSection> guard(writeLock_);
  handshakeLayer_->SendCloseNotify();
}

// A server reacts to the key use limit by itself; a client does so only when its options permit it
// to start a renegotiation.
bool TRecordLayer::ActsOnKeyUseLimit() const {
  return handshakeLayer_->GetConnectionEnd() == ceServer ||
         options_->UseClientInitiatedRenegotiation;
}

bool TRecordLayer::PlainChangeCipherSpec(THxContentType ContentType) const {
  // The compatibility ChangeCipherSpec of a TLS 1.3 handshake is never protected.
  return ContentType == ctChangeCipherSpec && handshakeLayer_->GetInHandshake() &&
         handshakeLayer_->GetProtocol() == spTls13;
}

// ---------------------------------------------------------------------------------------------
// Installing protection

void TRecordLayer::InstallProtection(TRecordProtection& Side, bool WriteSide,
                                     std::unique_ptr<TSymmetricAlgorithm> Cipher,
                                     const TBytes& FixedIV, std::unique_ptr<THashAlgorithm> MAC) {
  if (!Cipher) throw EHxError(seInvalidInputArgs);
  const TCipherMode mode = Cipher->GetMode();
  // Checked before anything changes, so that the alert still goes out under the old keys.
  if (mode == cmGCM && (FixedIV.size() < 4 || FixedIV.size() > 12))
    handshakeLayer_->SendAlertAndRaise(adDecodeError, seInvalidInputArgs);
  const bool tls13 = handshakeLayer_->GetProtocol() == spTls13;
  Side.Clear();
  // IsAES later selects the GCM nonce scheme before TLS 1.3: AES sends 8 nonce bytes in each
  // record, while other ciphers derive the nonce from the sequence number and send nothing.
  Side.IsAES = dynamic_cast<TCipher_Rijndael*>(Cipher.get()) != nullptr;
  if (mode == cmGCM) {
    // The nonce is 12 bytes with FixedIV in front. A 4-byte FixedIV leaves bytes 4 to 11 open: the
    // write side fills them with a random starting counter, and the read side leaves them zero
    // until a record brings its own.
    Side.Nonce.assign(12, 0);
    std::memcpy(Side.Nonce.data(), FixedIV.data(), FixedIV.size());
    if (WriteSide && FixedIV.size() < 12)
      random_->Random(Side.Nonce.data() + FixedIV.size(), Integer(12 - FixedIV.size()));
    // TLS 1.3 authenticates just the 5 header bytes; earlier versions use 8 sequence bytes, 1
    // type, 2 version and 2 length bytes, 13 in total.
    Side.AdditionalData.assign(tls13 ? 5 : 13, 0);
  } else if (mode == cmCBC) {
    Side.Nonce.assign(size_t(Cipher->GetBlockSize()), 0);
  }
  Side.Cipher = std::move(Cipher);
  Side.MAC = std::move(MAC);
  // This buffer is sized once per key change, so the MAC checks can copy into it without
  // allocating for each record.
  if (!WriteSide && Side.MAC) Side.ReceivedMAC.assign(size_t(Side.MAC->GetHashSize()), 0);
}

void TRecordLayer::SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher,
                                  const TBytes& FixedIV, std::unique_ptr<THashAlgorithm> MAC) {
  // Holding the lock makes the key change fall between two SendData calls, never between the
  // fragments of one.
  std::lock_guard<TCriticalSection> guard(writeLock_);
  InstallProtection(write_, true, std::move(Cipher), FixedIV, std::move(MAC));
  // Reached only if the installation succeeded; when it raises, the old keys keep their old
  // sequence number.
  WriteSequence = 0;
}

void TRecordLayer::SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& FixedIV,
                                 std::unique_ptr<THashAlgorithm> MAC) {
  InstallProtection(read_, false, std::move(Cipher), FixedIV, std::move(MAC));
  ReadSequence = 0;
  // Compression is never negotiated, so its larger expansion never applies.
  ReadExpansion = handshakeLayer_->GetProtocol() == spTls13 ? 256 : 1024;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TRecordLayer::SendData(const void* Buffer, Integer Count, THxContentType ContentType) {
  if (Count < 0 || (Count > 0 && !Buffer)) throw EHxError(seInvalidInputArgs);
  // Held over the whole loop so that the fragments of one message stay adjacent on the wire.
  std::lock_guard<TCriticalSection> guard(writeLock_);
  const THxSSLVersionRec version =
      THxSSLVersionHelper::GetWireVersion(handshakeLayer_->GetProtocol());
  const Byte* p = static_cast<const Byte*>(Buffer);
  Integer rest = Count;
  // The body runs at least once, so a Count of 0 still sends one empty record. A Count of 2 *
  // MaxFragmentLength + 1 gives two full records and a third with 1 byte.
  do {
    const Integer n = std::min(rest, MaxFragmentLength);
    // Set again for each fragment because Protect replaces the content type with application data
    // under TLS 1.3; otherwise the second fragment would carry the wrong inner type.
    info_.ContentType = ContentType;
    info_.MajorVersion = version.Major;
    info_.MinorVersion = version.Minor;
    WriteRecord(p, n);
    p += n;
    rest -= n;
  } while (rest > 0);
  // Tested after the last fragment, so that a renegotiation does not start in the middle of a
  // message.
  if (WriteSequence > KeyUseLimit && ActsOnKeyUseLimit()) handshakeLayer_->RequestRenegotiation();
}

void TRecordLayer::SendMessage(const THandshakeMessage& Message) {
  // The 4-byte handshake header, type and 3-byte length, sits directly before the body and is sent
  // with it.
  const Integer start = Message.BodyOffset - 4;
  SendData(Message.Data().data() + start, Message.DataEnd - start, ctHandshake);
}

// Builds one record in pipe memory from the content and the type and version in info_. The caller
// must hold writeLock_ and have filled info_.
void TRecordLayer::WriteRecord(const Byte* Content, Integer Count) {
  THxPipeWriter* writer = pipe_->GetWriter();
  // The 2048 spare bytes hold the header, explicit IV or nonce, MAC, padding and tag, whose total
  // is not yet known here.
  const THxMemoryRef span = writer->GetMemory(Count + 2048);
  Byte* record = span.Data();
  if (!write_.Cipher || PlainChangeCipherSpec(info_.ContentType)) {
    if (Count > 0) std::memcpy(record + 5, Content, size_t(Count));
    info_.RecordLength = info_.ContentLength = Count;
  } else {
    info_.RecordLength = Protect(record, Content, Count);
  }
  // Written last because the final length is known only now; this also replaces the temporary
  // header that Protect writes for the MAC.
  info_.WriteHeader(record, info_.RecordLength);
  writer->Advance(5 + info_.RecordLength);
  const THxFlushResult result = writer->Flush(INFINITE, nullptr);
  // With the reading side gone no alert can reach the peer; writing one would only fail again.
  if (result.Canceled || result.Completed) throw EHxAlertError(seErrorHandshakeProcedure);
}

// Returns the number of bytes behind the 5-byte header. The layout is explicit part, content, then
// MAC and padding or type byte and tag, depending on the mode. An exception leaves WriteSequence
// unchanged.
Integer TRecordLayer::Protect(Byte* Record, const Byte* Content, Integer Count) {
  TSymmetricAlgorithm& cipher = *write_.Cipher;
  const THxSSLProtocol protocol = handshakeLayer_->GetProtocol();
  const TCipherMode mode = cipher.GetMode();
  Byte* explicitPart = Record + 5;
  Integer explicitLength = 0;

  // 1. The per-record IV or nonce.
  if (mode == cmCBC && (protocol == spTls11 || protocol == spTls12)) {
    explicitLength = cipher.GetBlockSize();
    // The random IV travels unencrypted in front of the content. SSL 3.0 and TLS 1.0 skip this
    // branch and send no IV.
    random_->Random(explicitPart, explicitLength);
    cipher.SetIVRange(explicitPart, 0, explicitLength);
  } else if (mode == cmGCM && protocol != spTls13 && write_.IsAES) {
    cipher.SetIVRange(write_.Nonce.data(), 0, 12);
    explicitLength = 8;
    // The peer needs exactly the 8 bytes used for this record, so they are copied out before the
    // counter moves on.
    std::memcpy(explicitPart, write_.Nonce.data() + 4, 8);
    // Big-endian increment for the next record: the carry runs from byte 11 towards byte 4, so 00
    // FF becomes 01 00. Bytes 0 to 3 stay fixed. Repeating a nonce under one key would break GCM.
    for (int i = 11; i >= 4; --i)
      if (++write_.Nonce[size_t(i)] != 0) break;
  } else if (mode == cmGCM) {
    Byte nonce[12];
    std::memcpy(nonce, write_.Nonce.data(), 12);
    // The sequence number is XORed big-endian into bytes 4 to 11 of a copy, so the stored IV
    // remains the base for every record. Sequence 1 flips just the lowest bit of byte 11.
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= Byte(WriteSequence >> (56 - 8 * i));
    cipher.SetIVRange(nonce, 0, 12);
  }

  // 2.-3. The content behind the explicit part; compression is never on.
  Byte* content = explicitPart + explicitLength;
  if (Count > 0) std::memcpy(content, Content, size_t(Count));
  info_.ContentLength = Count;

  // 4. MAC-then-encrypt.
  Integer macSize = 0;
  if (write_.MAC) {
    // The MAC covers the plaintext length, not the final record length, so a provisional header
    // with that value is laid down first.
    info_.WriteHeader(Record, info_.ContentLength);
    const TBytes mac = ComputeMAC(*write_.MAC, WriteSequence, Record, content, Count, protocol);
    macSize = Integer(mac.size());
    std::memcpy(content + Count, mac.data(), mac.size());
  }

  // 5. By mode.
  Integer recordLength = 0;
  switch (mode) {
    case cmECB:
      recordLength = Count + macSize;
      break;
    case cmCBC: {
      const Integer b = cipher.GetBlockSize();
      // Padding fills up to a whole block, counting the length byte. With 16-byte blocks, 37
      // content bytes and a 20-byte MAC, 58 % 16 is 10, so pad is 6 and the record is 37 + 20 + 6
      // + 1 = 64 bytes.
      const Integer pad = (b - (Count + macSize + 1) % b) % b;
      Byte* padding = content + Count + macSize;
      if (protocol == spSsl3) {
        // SSL 3.0 gives no meaning to the filler bytes; TLS requires each to equal the padding
        // length, which the reader checks.
        if (pad > 0) random_->Random(padding, pad);
      } else {
        std::memset(padding, pad, size_t(pad));
      }
      padding[pad] = Byte(pad);
      recordLength = Count + macSize + pad + 1;
      break;
    }
    case cmGCM: {
      Byte* ad = write_.AdditionalData.data();
      if (protocol == spTls13) {
        // The real type goes behind the content and is encrypted with it, while the outer header
        // says application data.
        content[Count] = THxLayersHelper::GetContentTypeCode(info_.ContentType);
        info_.ContentType = ctApplicationData;
        info_.ContentLength = Count + 1;
        // This must match the length WriteRecord later puts in the header, or the peer's tag check
        // fails. For 100 content bytes it is 100 + 1 + 16 = 117.
        const Integer length = info_.ContentLength + 16;
        ad[0] = ContentTypeCodes[ctApplicationData];
        ad[1] = info_.MajorVersion;
        ad[2] = info_.MinorVersion;
        ad[3] = Byte(length >> 8);
        ad[4] = Byte(length);
      } else {
        PutUInt64BE(WriteSequence, ad, 0);
        ad[8] = THxLayersHelper::GetContentTypeCode(info_.ContentType);
        ad[9] = info_.MajorVersion;
        ad[10] = info_.MinorVersion;
        // Here the authenticated length is that of the plaintext, without explicit nonce or tag.
        ad[11] = Byte(info_.ContentLength >> 8);
        ad[12] = Byte(info_.ContentLength);
      }
      cipher.SetAssociatedData(write_.AdditionalData);
      recordLength = info_.ContentLength;
      break;
    }
    default:
      throw EAssertionFailed("Assertion failed: record protection in CTR mode");
  }

  // 6.-8. Encrypt in place, then the explicit part and the tag.
  cipher.EncryptBuffer(content, recordLength);
  recordLength += explicitLength;
  if (mode == cmGCM) {
    TBytes tag;
    cipher.GetTag(tag);
    // recordLength already includes the explicit part, so the tag lands right behind the
    // ciphertext. 100 bytes under AES in TLS 1.2 give 8 + 100 + 16 = 124.
    std::memcpy(explicitPart + recordLength, tag.data(), 16);
    recordLength += 16;
  }
  // Counts protected records only, in step with ReadSequence at the peer.
  ++WriteSequence;
  return recordLength;
}

// Hashes sequence number, header and content. Header must already hold the plaintext length, since
// its length bytes are part of the input.
TBytes TRecordLayer::ComputeMAC(THashAlgorithm& MAC, UInt64 Sequence, const Byte* Header,
                                const Byte* Content, Integer Count, THxSSLProtocol Protocol) {
  Byte sequence[8];
  PutUInt64BE(Sequence, sequence, 0);
  MAC.Initialize();
  MAC.TransformBlock(sequence, 0, 8);
  // SSL 3.0 leaves the two version bytes out and hashes only the type and the length.
  if (Protocol == spSsl3) {
    MAC.TransformBlock(Header, 0, 1);
    MAC.TransformBlock(Header, 3, 2);
  } else {
    MAC.TransformBlock(Header, 0, 5);
  }
  MAC.TransformBlock(Content, 0, Count);
  TBytes digest = MAC.HashFinal();
  MAC.Initialize();
  return digest;
}

// ---------------------------------------------------------------------------------------------
// Reading

Integer TRecordLayer::CheckHeader(TRecordMessage& Record) {
  const Integer buffered = Record.DataEnd - Record.RecordStart;
  if (buffered >= 5) {
    const Byte* h = Record.Data.data() + Record.RecordStart;
    Record.FragmentLength = (Integer(h[3]) << 8) | h[4];
    // Rejected from the header alone, before the caller is asked to buffer an oversized record.
    if (Record.FragmentLength > MaxFragmentLength + ReadExpansion)
      handshakeLayer_->SendAlertAndRaise(adRecordOverflow, seInvalidMessageLength);
    return Record.RecordStart + 5 + Record.FragmentLength - Record.DataEnd;
  }
  Record.FragmentLength = 0;
  return buffered == 0 ? 0 : 5 - buffered;
}

// Handles every complete record in the buffer and returns the status of the last one, or
// ssMessageIncomplete if there was none. BytesMissing tells the caller how much more to read for
// the next record.
THxSSLStatus TRecordLayer::ProcessRecords(TRecordMessage& Record, IHxDataReceiver& Receiver,
                                          Integer& BytesMissing) {
  if (Record.RecordStart < 0 || Record.RecordStart > Record.DataEnd ||
      Int64(Record.DataEnd) > Int64(Record.Data.size()))
    throw EHxError(seInvalidInputArgs);
  BytesMissing = CheckHeader(Record);
  THxSSLStatus status = ssMessageIncomplete;
  // The first test is needed because CheckHeader also reports 0 missing bytes for an empty buffer.
  while (Record.DataEnd - Record.RecordStart >= 5 && BytesMissing <= 0) {
    const Byte* h = Record.Data.data() + Record.RecordStart;
    Record.ContentType = THxLayersHelper::GetContentType(h[0]);
    Record.MajorVersion = h[1];
    Record.MinorVersion = h[2];
    // Moves RecordStart to the plaintext and may replace the content type, so the dispatch below
    // must come after it.
    Unprotect(Record);
    // CheckHeader allowed for expansion by protection; the plaintext itself has the tighter limit.
    if (Record.PlainLength > MaxFragmentLength)
      handshakeLayer_->SendAlertAndRaise(adRecordOverflow, seInvalidMessageLength);
    switch (Record.ContentType) {
      case ctApplicationData:
        if (!handshakeLayer_->AcceptsApplicationData())
          handshakeLayer_->SendAlertAndRaise(adUnexpectedMessage, seErrorHandshakeProcedure);
        // Empty records are legal but cost work without progress, so a run of them is limited.
        // Data with content resets both counters.
        if (Record.PlainLength == 0)
          CountEmptyRecord();
        else
          emptyRecords_ = warningAlerts_ = 0;
        Receiver.Write(Record.PlainData->data(), Record.RecordStart, Record.PlainLength);
        status = ssOK;
        break;
      case ctChangeCipherSpec:
        status = handshakeLayer_->ProcessChangeCipherSpec(Record);
        // Under TLS 1.3 it is dropped unread (RFC 8446 5).
        if (handshakeLayer_->GetProtocol() == spTls13) CountEmptyRecord();
        break;
      case ctHandshake:
        status = handshakeLayer_->ProcessHandshakeRecord(Record);
        emptyRecords_ = warningAlerts_ = 0;
        break;
      case ctAlert:
        status = handshakeLayer_->ProcessAlert(Record);
        // close_notify ends the stream; any other alert that returns was an ignored warning.
        if (status == ssOK && ++warningAlerts_ > MaxWarningAlerts)
          handshakeLayer_->SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacket);
        break;
      default:
        handshakeLayer_->SendAlertAndRaise(adUnexpectedMessage, seUnknownMessageType);
    }
    // RecordStart already stands behind the header and any explicit part, and FragmentLength was
    // reduced to match, so this sum is the start of the next record.
    Record.RecordStart += Record.FragmentLength;
    if (status == ssShuttedDown) break;
    BytesMissing = CheckHeader(Record);
  }
  // Nothing more is expected after a shutdown, so the caller must not wait for further bytes.
  if (status == ssShuttedDown) BytesMissing = 0;
  Record.Compact();

  // A peer that has been asked to renegotiate may send KeyUseGrace more records under the old keys
  // before the connection is ended.
  if (handshakeLayer_->RenegotiationPending && ReadSequence > KeyUseLimit + KeyUseGrace)
    handshakeLayer_->SendAlertAndRaise(adUnexpectedMessage, seErrorHandshakeProcedure);
  if (ReadSequence > KeyUseLimit && ActsOnKeyUseLimit()) {
    // Reading holds no write lock, but SendData makes this same request under it.
    std::lock_guard<TCriticalSection> guard(writeLock_);
    handshakeLayer_->RequestRenegotiation();
  }
  return status;
}

void TRecordLayer::CountEmptyRecord() {
  if (++emptyRecords_ > MaxEmptyRecords)
    handshakeLayer_->SendAlertAndRaise(adUnexpectedMessage, seInvalidMessageLength);
}

// Decrypts and verifies within Record.Data, leaving RecordStart at the plaintext and PlainLength
// at its size. Failures leave through SendAlertAndRaise.
void TRecordLayer::Unprotect(TRecordMessage& Record) {
  Record.PlainData = &Record.Data;
  // Such records return without touching ReadSequence, as the sender did not count them either;
  // counting them would make the next MAC or nonce wrong.
  if (!read_.Cipher || PlainChangeCipherSpec(Record.ContentType)) {
    Record.PlainLength = Record.FragmentLength;
    Record.RecordStart += 5;
    return;
  }
  const THxSSLProtocol protocol = handshakeLayer_->GetProtocol();
  const Integer macSize = read_.MAC ? read_.MAC->GetHashSize() : 0;
  // An empty record under a stream cipher is its MAC alone.
  if (read_.MAC && Record.FragmentLength < macSize)
    handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);

  switch (read_.Cipher->GetMode()) {
    case cmECB: {
      Byte* fragment = Record.Data.data() + Record.RecordStart + 5;
      read_.Cipher->DecryptBuffer(fragment, Record.FragmentLength);
      Record.PlainLength = Record.FragmentLength - macSize;
      bool bad = false;
      if (read_.MAC) {
        std::memcpy(read_.ReceivedMAC.data(), fragment + Record.PlainLength, size_t(macSize));
        // The sender computed its MAC over the plaintext length, so the received header is
        // rewritten. A 120-byte fragment with a 20-byte MAC gets length 100.
        Record.WriteHeader(Record.PlainLength);
        const TBytes mac =
            ComputeMAC(*read_.MAC, ReadSequence, Record.Data.data() + Record.RecordStart, fragment,
                       Record.PlainLength, protocol);
        bad = ConstantTimeCompare(mac.data(), read_.ReceivedMAC.data(), macSize) != 0;
      }
      if (bad) handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seCorruptMessage);
      break;
    }
    case cmCBC:
      UnprotectCBC(Record, protocol);
      break;
    case cmGCM:
      UnprotectAEAD(Record, protocol);
      break;
    default:
      throw EAssertionFailed("Assertion failed: record protection in CTR mode");
  }
  Record.RecordStart += 5;
  ++ReadSequence;
}

namespace {

// All ones when a < b, else zero; no branch on the values.
inline UInt32 MaskLess(UInt32 a, UInt32 b) {
  // For a = 3 and b = 5 the difference wraps and its top bit is 1, giving all ones; for 5 and 3 it
  // is 0. This holds while the values differ by less than 2^31, as lengths here do.
  return UInt32(0) - ((a - b) >> 31);
}

inline UInt32 MaskEqual(UInt32 a, UInt32 b) {
  const UInt32 d = a ^ b;
  // For any nonzero d, either d or its negation has the top bit set, so the result is 0; d = 0
  // gives all ones.
  return UInt32(0) - (((d | (UInt32(0) - d)) >> 31) ^ 1);
}

}  // namespace

// Decrypts, checks the padding, extracts the MAC and compares it, collecting every verdict in the
// mask good. The single alert at the end keeps the kind of failure hidden.
void TRecordLayer::UnprotectCBC(TRecordMessage& Record, THxSSLProtocol Protocol) {
  TSymmetricAlgorithm& cipher = *read_.Cipher;
  const Integer b = cipher.GetBlockSize();
  const Integer macSize = read_.MAC ? read_.MAC->GetHashSize() : 0;
  if (Record.FragmentLength % b != 0)
    handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);
  if (Protocol == spTls11 || Protocol == spTls12) {
    // The explicit IV: moving past it keeps the plaintext right behind the header.
    cipher.SetIVRange(Record.Data.data() + Record.RecordStart + 5, 0, b);
    // Start and length move together, so the end of the record stays where it was.
    Record.RecordStart += b;
    Record.FragmentLength -= b;
  }
  const Integer length = Record.FragmentLength;
  // At least the MAC and the padding length byte must be present. This keeps plainLength from
  // going negative below, even when no padding is removed.
  if (length < macSize + 1 || length == 0)
    handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);
  Byte* fragment = Record.Data.data() + Record.RecordStart + 5;
  cipher.DecryptBuffer(fragment, length);

  // Everything below runs the same steps whatever the padding says, so that a padding
  // failure and a MAC failure cost the same and look the same.
  const UInt32 pad = fragment[length - 1];
  // All ones when content, MAC, padding and length byte can fit: a length of 64 with a 20-byte MAC
  // allows a pad of up to 43.
  const UInt32 fits = ~MaskLess(UInt32(length), pad + UInt32(macSize) + 1);
  UInt32 good = fits;
  if (Protocol != spSsl3) {
    // A pad of 255 plus its length byte spans 256 bytes, so that many are examined whatever pad
    // says, bounded by the record.
    const Integer toCheck = std::min<Integer>(256, length);
    for (Integer i = 1; i <= toCheck; ++i) {
      const UInt32 inPadding = MaskLess(UInt32(i), pad + 2);  // i <= pad + 1
      good &= ~(inPadding & ~MaskEqual(fragment[length - i], pad));
    }
  }
  // Bad padding is treated as zero padding, so the MAC is still computed over a valid range and
  // the failure shows only in good.
  const UInt32 usedPad = pad & good;
  const Integer plainLength = length - Integer(usedPad) - 1 - macSize;
  Record.PlainLength = plainLength;

  // The received MAC sits at a place that depends on the padding: gather it over the whole
  // range it can occupy, then rotate it into place, both without data-dependent addresses.
  if (macSize > 0) {
    // maxStart is where the MAC begins with no padding; the largest pad moves it back by 255 bytes
    // at most.
    const Integer maxStart = length - 1 - macSize;
    const Integer scanStart = std::max<Integer>(0, maxStart - 255);
    TBytes rotated(size_t(macSize), 0);
    Integer slot = 0;
    for (Integer j = scanStart; j < length - 1; ++j) {
      const UInt32 inMac = ~MaskLess(UInt32(j), UInt32(plainLength)) &
                           MaskLess(UInt32(j), UInt32(plainLength + macSize));
      rotated[size_t(slot)] |= Byte(fragment[j] & inMac);
      if (++slot == macSize) slot = 0;
    }
    // The slot that received the first MAC byte. With length 64, a 20-byte MAC and pad 6,
    // plainLength is 37 and scanStart 0, so the shift is 17 and received[0] comes from
    // rotated[17].
    const UInt32 shift = UInt32(plainLength - scanStart) % UInt32(macSize);
    Byte* received = read_.ReceivedMAC.data();
    std::memset(received, 0, size_t(macSize));
    // Every rotation is tried and masked, and only the one equal to shift contributes, so the
    // access pattern does not reveal it.
    for (Integer k = 0; k < macSize; ++k) {
      const Byte take = Byte(MaskEqual(UInt32(k), shift));
      for (Integer i = 0; i < macSize; ++i)
        received[i] |= Byte(rotated[size_t((i + k) % macSize)] & take);
    }

    Record.WriteHeader(plainLength);
    const TBytes mac = ComputeMAC(*read_.MAC, ReadSequence, Record.Data.data() + Record.RecordStart,
                                  fragment, plainLength, Protocol);
    // A longer pad means less content to hash; the extra work makes up for the compression calls
    // saved.
    EqualizeMACWork(*read_.MAC, plainLength, maxStart);
    const Integer differs = ConstantTimeCompare(mac.data(), received, macSize);
    good &= MaskEqual(UInt32(differs != 0), 0);
  }
  if (!good) handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seCorruptMessage);
}

void TRecordLayer::EqualizeMACWork(THashAlgorithm& MAC, Integer Count, Integer MaxCount) {
  auto* hmac = dynamic_cast<THMAC*>(&MAC);
  if (!hmac) return;  // the SSL 3.0 MAC: its padding cannot be checked anyway
  const Integer block = hmac->BlockSize();
  const Integer lengthField = block == 128 ? 16 : 8;
  // Compression calls of the inner hash over 13 header bytes and n content bytes.
  auto blocks = [&](Integer n) { return (13 + n + lengthField) / block + 1; };
  // With 64-byte blocks, a Count of 37 needs (13 + 37 + 8) / 64 + 1 = 1 call and a MaxCount of 43
  // needs 64 / 64 + 1 = 2, so one dummy block is hashed.
  const Integer extra = blocks(MaxCount) - blocks(Count);
  if (extra <= 0) return;
  static const Byte zeros[128] = {};
  MAC.Initialize();
  for (Integer i = 0; i < extra; ++i) MAC.TransformBlock(zeros, 0, block);
  // The digest is discarded; the Initialize that follows leaves the MAC ready for the next record.
  MAC.HashFinal();
  MAC.Initialize();
}

// Rebuilds the nonce and associated data the sender used, then lets the cipher verify the tag
// while decrypting. Any difference in sequence number, header or nonce shows up as a wrong tag.
void TRecordLayer::UnprotectAEAD(TRecordMessage& Record, THxSSLProtocol Protocol) {
  TSymmetricAlgorithm& cipher = *read_.Cipher;
  Byte* ad = read_.AdditionalData.data();
  // Copied first because RecordStart moves past the explicit nonce below and no longer points at
  // the header.
  const Byte received[5] = {
      Record.Data[size_t(Record.RecordStart)], Record.Data[size_t(Record.RecordStart + 1)],
      Record.Data[size_t(Record.RecordStart + 2)], Record.Data[size_t(Record.RecordStart + 3)],
      Record.Data[size_t(Record.RecordStart + 4)]};
  auto sequenceNonce = [&] {
    Byte nonce[12];
    std::memcpy(nonce, read_.Nonce.data(), 12);
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= Byte(ReadSequence >> (56 - 8 * i));
    cipher.SetIVRange(nonce, 0, 12);
  };

  if (Protocol == spTls13) {
    if (Record.FragmentLength < 16)
      handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);
    sequenceNonce();
    std::memcpy(ad, received, 5);
  } else {
    if (read_.IsAES) {
      // 8 bytes of explicit nonce and 16 of tag are the minimum, which an empty AES record has
      // exactly.
      if (Record.FragmentLength < 24)
        handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);
      std::memcpy(read_.Nonce.data() + 4, Record.Data.data() + Record.RecordStart + 5, 8);
      cipher.SetIVRange(read_.Nonce.data(), 0, 12);
      Record.RecordStart += 8;
      Record.FragmentLength -= 8;
    } else {
      if (Record.FragmentLength < 16)
        handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seInvalidMessageLength);
      sequenceNonce();
    }
    // The associated data needs the plaintext length, so the tag is taken off; the explicit nonce
    // is already gone. A 124-byte AES record gives 124 - 8 - 16 = 100.
    const Integer plain = Record.FragmentLength - 16;
    PutUInt64BE(ReadSequence, ad, 0);
    ad[8] = received[0];
    ad[9] = received[1];
    ad[10] = received[2];
    ad[11] = Byte(plain >> 8);
    ad[12] = Byte(plain);
  }
  Record.PlainLength = Record.FragmentLength - 16;
  Byte* fragment = Record.Data.data() + Record.RecordStart + 5;
  bool corrupt = false;
  try {
    cipher.SetAssociatedData(read_.AdditionalData);
    cipher.SetExpectedTag(fragment, Record.PlainLength, 16);
    cipher.DecryptBuffer(fragment, Record.PlainLength);
  } catch (const Exception&) {
    corrupt = true;  // a wrong tag: the cipher has already zeroed the unverified plaintext
  }
  // Raised outside the try block, so that the handler above cannot swallow the alert's own
  // exception.
  if (corrupt) handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seCorruptMessage);

  if (Protocol == spTls13) {
    // Zero padding may follow the type byte, so the last nonzero byte is the type. Content ending
    // in 41 17 00 00 yields type 17 hex, with 41 as the last content byte.
    Integer n = Record.PlainLength;
    while (n > 0 && fragment[n - 1] == 0) --n;
    if (n == 0) handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seCorruptMessage);
    const THxContentType inner = THxLayersHelper::GetContentType(fragment[n - 1]);
    if (inner == ctChangeCipherSpec)
      handshakeLayer_->SendAlertAndRaise(adBadRecordMac, seCorruptMessage);
    // The inner type replaces the outer one, so ProcessRecords dispatches on what was really sent.
    Record.ContentType = inner;
    Record.PlainLength = n - 1;
  }
}
