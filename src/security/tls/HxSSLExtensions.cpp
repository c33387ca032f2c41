/*
 * Encodes and decodes the extension blocks of TLS hello messages, and holds the default cipher
 * suite offer and the Diffie-Hellman value checks. TTLSHelloExtensions frames the extensions with
 * a code and a 16-bit length, while the extension classes write and read the bodies through
 * THandshakeMessage. ConnectionEnd names the local end: it selects which form a body writes and
 * which form of the peer it expects, so Encode and Parse set it before they call a body method.
 * Lengths not known in advance are reserved as two bytes and patched once the content is written.
 * While a body is parsed, DataEnd is narrowed to that body, so a parser's RestCount() covers its
 * own bytes and not the rest of the message.
 */
#include "security/tls/HxSSLExtensions.h"

#include <algorithm>

#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils.h"
#include "security/keys/HxAlgorithms.h"

namespace {

// Common exit for a malformed or out-of-range value. Being noreturn, it needs no return or break
// behind it, as in the default branch of the early_data switch.
[[noreturn]] void WrongData() {
  throw EHxError(seWrongExtensionData);
}

// Raises a plain Exception and not an EHxError, so a handler that catches only EHxError lets a bad
// index pass through.
[[noreturn]] void IndexError(int Index) {
  throw Exception(Format(SListIndexError, {Index}));
}

// Copies byte for byte with the length given, so no character set conversion takes place and a
// zero byte does not cut the text short. TextToBytes is the inverse.
AnsiString BytesToText(const TBytes& Bytes) {
  return AnsiString(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

TBytes TextToBytes(const AnsiString& Text) {
  return TBytes(Text.begin(), Text.end());
}

// Relies on the enumeration order: the curves come first and the finite-field groups run from
// kex_ffDHE2048 to the end. A new curve must be inserted before that value. Values past the end
// also answer true, so the range is checked separately in NewEntry.
bool IsFiniteFieldGroup(THxKExNamedGroupType Group) {
  return Group >= kex_ffDHE2048;
}

// Valid only after IsFiniteFieldGroup has answered true: kex_ffDHE2048 maps to 0 and the group
// after it to 1, while a curve would give a negative number.
THxFiniteFieldGroupType FiniteFieldOf(THxKExNamedGroupType Group) {
  return THxFiniteFieldGroupType(Group - kex_ffDHE2048);
}

// The hash and key algorithm of each scheme, in enumeration order. Ed25519 keys are a kind of
// their own, so an ECDSA key never matches ssEd25519.
struct TSchemeAlgorithms {
  // haNone for Ed25519, which hashes inside the signature algorithm and takes no separate digest.
  THxHashAlgorithm Hash;
  THxAsymmetricAlgorithm Key;
};
// Indexed by THxSSLSignatureScheme, so a row out of place makes AddByAlgorithms pick another
// scheme without any error. Pairs are not unique: rows 0, 6 and 9 are all SHA-256 with RSA,
// because the padding kind is not recorded here.
constexpr TSchemeAlgorithms SchemeAlgorithms[SSLSignatureSchemeCount] = {
    {haSHA2_256, aaRSA}, {haSHA2_384, aaRSA}, {haSHA2_512, aaRSA}, {haSHA2_256, aaEC},
    {haSHA2_384, aaEC},  {haSHA2_512, aaEC},  {haSHA2_256, aaRSA}, {haSHA2_384, aaRSA},
    {haSHA2_512, aaRSA}, {haSHA2_256, aaRSA}, {haSHA2_384, aaRSA}, {haSHA2_512, aaRSA},
    {haNone, aaEd25519}, {haSHA1, aaRSA},     {haSHA1, aaEC},
};

}  // namespace

// Draws a value from 1 to 16 and never 0: a random byte of 0x2F has the low bits 15 and gives 16.
// As 16 divides 256, the sixteen values are equally likely.
THxGreaseType RandomGreaseType() {
  Byte b = 0;
  KeyRandomBytes(&b, 1);
  return THxGreaseType(1 + (b & 15));
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TTLSHelloExtension> TTLSHelloExtensionClass::CreateExtension() const {
  // obj owns the new object until the cast has succeeded, so an object of an unrelated class is
  // freed when the exception leaves. release() then hands it over, which leaves exactly one owner.
  std::unique_ptr<TObject> obj(Create());
  auto* ext = dynamic_cast<TTLSHelloExtension*>(obj.get());
  if (!ext) throw EHxError(seInvalidObjectClass);
  obj.release();
  return std::unique_ptr<TTLSHelloExtension>(ext);
}

NY_CLASS_IMPL(TTLSHelloExtension, TPersistent)

void TTLSHelloExtension::AssignTo(TPersistent* Dest) const {
  // End of the AssignTo chain. An extension class with no data of its own has nothing to copy, so
  // a destination of the same class counts as assigned; null or another class is passed on to
  // TPersistent.
  if (Dest && Dest->ClassType() == ClassType()) return;
  TPersistent::AssignTo(Dest);
}

// --- unknown

NY_CLASS_IMPL(TTLSUnknownExtension, TTLSHelloExtension)

void TTLSUnknownExtension::WriteBody(THandshakeMessage& Message) {
  Message.WriteBytes(Data);
}

// Keeps the whole body uninterpreted, so an extension with an unrecognised code can be inspected
// or written back unchanged.
void TTLSUnknownExtension::ParseBody(THandshakeMessage& Message) {
  Data = Message.ReadBytes(Message.RestCount());
}

void TTLSUnknownExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSUnknownExtension*>(Dest)) {
    // The code must travel with the data, because it is all that tells two unknown extensions
    // apart when a list checks for duplicates.
    d->TypeCode = TypeCode;
    d->Data = Data;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- renegotiation_info

NY_CLASS_IMPL(TTLSRenegotiationIndicationExtension, TTLSHelloExtension)

void TTLSRenegotiationIndicationExtension::WriteBody(THandshakeMessage& Message) {
  // On the first handshake there is no earlier verify data, so the body is a single zero length
  // byte.
  if (!Renegotiating) {
    Message.WriteUInt8(0);
    return;
  }
  // A renegotiating client sends only its own verify data from the previous handshake; the server
  // answers with the client's and its own joined under one length.
  if (ConnectionEnd == ceClient) {
    Message.WriteVector8(ClientVerifyData);
    return;
  }
  // The length field is one byte, so both parts together may take at most 255 bytes. Two values of
  // 12 bytes give a length byte of 24 followed by client data, then server data; the peer relies
  // on that order.
  const size_t total = ClientVerifyData.size() + ServerVerifyData.size();
  if (total > 255) throw EHxError(seInvalidInputArgs);
  Message.WriteUInt8(Byte(total));
  Message.WriteBytes(ClientVerifyData);
  Message.WriteBytes(ServerVerifyData);
}

// Only stores what the peer sent; the comparison with the expected values is left to Check.
void TTLSRenegotiationIndicationExtension::ParseBody(THandshakeMessage& Message) {
  const Byte length = Message.ReadUInt8();
  if (ConnectionEnd == ceServer) {
    ReceivedClientVerifyData = Message.ReadBytes(length);
    return;
  }
  // The server's form holds two verify data of equal length; an odd length cannot be split.
  if (length % 2) WrongData();
  // A length of 24 splits into 12 bytes for the client and 12 for the server. A length of 0 gives
  // two empty values, which is what Check expects on a first handshake.
  ReceivedClientVerifyData = Message.ReadBytes(length / 2);
  ReceivedServerVerifyData = Message.ReadBytes(length / 2);
}

void TTLSRenegotiationIndicationExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSRenegotiationIndicationExtension*>(Dest)) {
    d->Renegotiating = Renegotiating;
    d->ClientVerifyData = ClientVerifyData;
    d->ServerVerifyData = ServerVerifyData;
    d->ReceivedClientVerifyData = ReceivedClientVerifyData;
    d->ReceivedServerVerifyData = ReceivedServerVerifyData;
    d->SecureRenegotiation = SecureRenegotiation;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// Stores a slice of Bytes as the value expected in the next renegotiation. The received
// counterpart is emptied so that data from an earlier handshake cannot be taken for the new one.
void TTLSRenegotiationIndicationExtension::SetClientVerifyData(const TBytes& Bytes, Integer Offset,
                                                               Integer Count) {
  // Both numbers are known to be non-negative and are widened before the addition, so a large
  // Offset plus a large Count cannot wrap and slip past the bound. A Count of 0 is allowed and
  // stores an empty value.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Bytes.size())
    throw EHxError(seInvalidInputArgs);
  ClientVerifyData.assign(Bytes.begin() + Offset, Bytes.begin() + Offset + Count);
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerVerifyData(const TBytes& Bytes, Integer Offset,
                                                               Integer Count) {
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Bytes.size())
    throw EHxError(seInvalidInputArgs);
  ServerVerifyData.assign(Bytes.begin() + Offset, Bytes.begin() + Offset + Count);
  ReceivedServerVerifyData.clear();
}

// Empties the four verify values but leaves Renegotiating and SecureRenegotiation as they are.
void TTLSRenegotiationIndicationExtension::ClearVerifyData() {
  ClientVerifyData.clear();
  ServerVerifyData.clear();
  ReceivedClientVerifyData.clear();
  ReceivedServerVerifyData.clear();
}

// Compares the extension parsed from the peer with the state kept in this object over the life of
// the connection. The first handshake must pass here before a renegotiation can, since only that
// branch sets SecureRenegotiation.
void TTLSRenegotiationIndicationExtension::Check(
    const TTLSRenegotiationIndicationExtension& Received) {
  ReceivedClientVerifyData = Received.ReceivedClientVerifyData;
  ReceivedServerVerifyData = Received.ReceivedServerVerifyData;
  if (!Renegotiating) {
    // A client also refuses a server that claims verify data on the first handshake.
    if (!ReceivedClientVerifyData.empty() || !ReceivedServerVerifyData.empty())
      throw EHxError(seInvalidMessage);
    SecureRenegotiation = true;
    return;
  }
  // The peer did not prove support for secure renegotiation on the first handshake, so a later one
  // is denied before any data is compared.
  if (!SecureRenegotiation) throw EHxError(seRenegotiationDenied);
  // Emptiness is tested before equality; otherwise an empty received value would match an own
  // value that was never set.
  if (ReceivedClientVerifyData.empty()) throw EHxError(seInvalidMessage);
  if (ReceivedClientVerifyData != ClientVerifyData) throw EHxError(seInvalidRenegotiationInfo);
  // The client's form carries no server verify data, so a server has nothing more to compare.
  if (ConnectionEnd == ceServer) return;
  if (ReceivedServerVerifyData != ServerVerifyData) throw EHxError(seInvalidRenegotiationInfo);
}

// --- server_name

NY_CLASS_IMPL(TTLSServerNameExtension, TTLSHelloExtension)

void TTLSServerNameExtension::WriteBody(THandshakeMessage& Message) {
  // A server acknowledges the name with an empty body (RFC 6066 3).
  if (ConnectionEnd == ceServer) return;
  // Ensures that the list sent has at least one entry. The added entry stays in HostNames after
  // the write.
  if (HostNames.Count() == 0) HostNames.Add("");
  // The list length is known only after the names are written, so its place is remembered and
  // filled in below.
  const Integer lengthAt = Message.DataEnd;
  Message.Reserve(2);
  for (int i = 0; i < HostNames.Count(); ++i) {
    // Name type 0 is host_name, the only type ParseBody accepts.
    Message.WriteUInt8(0);
    Message.WriteVector16(TextToBytes(HostNames[i]));
  }
  // The 2 leaves out the length field itself. One name of 11 bytes takes 1 + 2 + 11 = 14 bytes, so
  // 14 is stored.
  const Integer length = Message.DataEnd - lengthAt - 2;
  if (length > 0xFFFF) throw EHxError(seInvalidInputArgs);
  Message.SetUInt16(UInt16(length), lengthAt);
}

void TTLSServerNameExtension::ParseBody(THandshakeMessage& Message) {
  HostNames.Clear();
  // An empty body is the server's acknowledgement and leaves the list empty.
  if (Message.RestCount() == 0) return;
  Integer rest = Message.ReadUInt16();
  while (rest > 0) {
    if (Message.ReadUInt8() != 0) WrongData();
    const UInt16 length = Message.ReadUInt16();
    HostNames.Add(BytesToText(Message.ReadBytes(length)));
    // The 3 covers the type byte and the two length bytes: with 14 announced, a name of 11 bytes
    // brings rest to 0 and ends the loop.
    rest -= length + 3;
  }
}

void TTLSServerNameExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSServerNameExtension*>(Dest)) {
    d->HostNames.Assign(&HostNames);
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- max_fragment_length

NY_CLASS_IMPL(TTLSMaxFragmentLengthExtension, TTLSHelloExtension)

void TTLSMaxFragmentLengthExtension::WriteBody(THandshakeMessage& Message) {
  // The wire code is the enumeration value plus one, so the shortest length, mfl_2_9, is sent as 1
  // and mfl_2_12 as 4. A value past the last one means that no limit was chosen, and it cannot be
  // sent.
  if (FragmentLengthType > mfl_2_12) throw EHxError(seInvalidInputArgs);
  Message.WriteUInt8(Byte(FragmentLengthType + 1));
}

void TTLSMaxFragmentLengthExtension::ParseBody(THandshakeMessage& Message) {
  const Byte code = Message.ReadUInt8();
  if (code < 1 || code > 4) WrongData();
  FragmentLengthType = THxMaxFragmentLengthType(code - 1);
}

void TTLSMaxFragmentLengthExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSMaxFragmentLengthExtension*>(Dest)) {
    d->FragmentLengthType = FragmentLengthType;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// Gives the plaintext limit in bytes. A value outside the four choices yields 16384, the ordinary
// TLS record limit.
Integer TTLSMaxFragmentLengthExtension::GetFragmentLength() const {
  switch (FragmentLengthType) {
    case mfl_2_9:
      return 512;
    case mfl_2_10:
      return 1024;
    case mfl_2_11:
      return 2048;
    case mfl_2_12:
      return 4096;
  }
  return 16384;
}

// --- record_size_limit

NY_CLASS_IMPL(TTLSRecordSizeLimitExtension, TTLSHelloExtension)

void TTLSRecordSizeLimitExtension::WriteBody(THandshakeMessage& Message) {
  Message.WriteUInt16(Limit);
}

void TTLSRecordSizeLimitExtension::ParseBody(THandshakeMessage& Message) {
  // Cleared first, so a refused value leaves 0 behind and not the limit of an earlier parse.
  Limit = 0;
  SetLimit(Message.ReadUInt16());
}

void TTLSRecordSizeLimitExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSRecordSizeLimitExtension*>(Dest)) {
    d->Limit = Limit;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// Accepts 64 to 16385 inclusive (RFC 8449). The upper bound is 2^14 + 1, because in TLS 1.3 the
// limit also counts the content type byte.
void TTLSRecordSizeLimitExtension::SetLimit(Integer Value) {
  if (Value < 64 || Value > 16385) WrongData();
  Limit = UInt16(Value);
}

// --- empty bodies

NY_CLASS_IMPL(TTLSEmptyExtension, TTLSHelloExtension)

void TTLSEmptyExtension::ParseBody(THandshakeMessage& Message) {
  // These extensions signal by their presence alone, so a single body byte is already an error.
  if (Message.RestCount() != 0) WrongData();
}

NY_CLASS_IMPL(TTLSExtendedMasterSecretExtension, TTLSEmptyExtension)
NY_CLASS_IMPL(TTLSPostHandshakeAuthExtension, TTLSEmptyExtension)

// --- session_ticket

NY_CLASS_IMPL(TTLSSessionTicketExtension, TTLSHelloExtension)

void TTLSSessionTicketExtension::WriteBody(THandshakeMessage& Message) {
  // An empty Ticket produces an empty body, by which a client says that it supports tickets but
  // has none to offer (RFC 5077).
  Message.WriteBytes(Ticket);
}

void TTLSSessionTicketExtension::ParseBody(THandshakeMessage& Message) {
  Ticket = Message.ReadBytes(Message.RestCount());
}

void TTLSSessionTicketExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSSessionTicketExtension*>(Dest)) {
    d->Ticket = Ticket;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- status_request

NY_CLASS_IMPL(TTLSCertificateStatusRequestExtension, TTLSHelloExtension)

void TTLSCertificateStatusRequestExtension::WriteBody(THandshakeMessage& Message) {
  // A server acknowledges with an empty body (RFC 6066 8).
  if (ConnectionEnd == ceServer) return;
  Message.WriteUInt8(1);  // ocsp
  // Four zero bytes are two empty vectors with 16-bit lengths: no responder ids and no request
  // extensions.
  Message.WriteUInt32(0);
}

// Nothing is stored here. The body is only walked through, so the reads fail if its vectors do not
// fit.
void TTLSCertificateStatusRequestExtension::ParseBody(THandshakeMessage& Message) {
  if (ConnectionEnd == ceClient) {
    // The ServerHello's acknowledgement is empty; TLS 1.3 puts the response itself, a
    // CertificateStatus, in a certificate entry: a status type and a 24-bit vector.
    if (Message.RestCount() == 0) return;
    Message.ReadUInt8();
    Message.Skip(Integer(Message.ReadUInt24()));
    return;
  }
  // status_type, responder_id_list and request_extensions, each vector skipped whole.
  Message.ReadUInt8();
  Message.Skip(Message.ReadUInt16());
  Message.Skip(Message.ReadUInt16());
}

// --- bodies skipped whole

NY_CLASS_IMPL(TTLSSkippedBodyExtension, TTLSHelloExtension)
NY_CLASS_IMPL(TTLSSignedCertificateTimestampExtension, TTLSSkippedBodyExtension)
NY_CLASS_IMPL(TTLSChannelIdExtension, TTLSSkippedBodyExtension)

// --- ALPN

NY_CLASS_IMPL(TTLSApplicationLayerProtocolNegotiationExtension, TTLSHelloExtension)

void TTLSApplicationLayerProtocolNegotiationExtension::WriteBody(THandshakeMessage& Message) {
  // Protocol names carry a one-byte length inside a list with a two-byte length: offering only
  // "h2" gives a list length of 3, then 2 and the two characters. The order of Protocols is the
  // order sent.
  const Integer lengthAt = Message.DataEnd;
  Message.Reserve(2);
  for (int i = 0; i < Protocols.Count(); ++i) Message.WriteVector8(TextToBytes(Protocols[i]));
  const Integer length = Message.DataEnd - lengthAt - 2;
  if (length > 0xFFFF) throw EHxError(seInvalidInputArgs);
  Message.SetUInt16(UInt16(length), lengthAt);
}

void TTLSApplicationLayerProtocolNegotiationExtension::ParseBody(THandshakeMessage& Message) {
  Protocols.Clear();
  if (Message.RestCount() == 0) return;
  Integer rest = Message.ReadUInt16();
  while (rest > 0) {
    const Byte length = Message.ReadUInt8();
    Protocols.Add(BytesToText(Message.ReadBytes(length)));
    // The extra 1 is the length byte in front of the name, so "h2" takes 3 from rest.
    rest -= length + 1;
  }
}

void TTLSApplicationLayerProtocolNegotiationExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSApplicationLayerProtocolNegotiationExtension*>(Dest)) {
    d->Protocols.Assign(&Protocols);
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- signature_algorithms(_cert)

NY_CLASS_IMPL(TTLSSignatureAlgorithmsExtension, TTLSHelloExtension)
NY_CLASS_IMPL(TTLSSignatureAlgorithmsCertExtension, TTLSSignatureAlgorithmsExtension)

std::unique_ptr<TTLSSignatureAlgorithmsExtension>
TTLSSignatureAlgorithmsExtension::CreateDefault() {
  // The order of Add calls is the order of preference the peer sees. SHA-1 schemes are placed
  // behind the SHA-2 ones, and Ed25519 comes last.
  auto ext = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  for (THxSSLSignatureScheme s :
       {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA384, ssRSA_PKCS1_SHA512, ssECDSA_SECP256r1_SHA256,
        ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256,
        ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384,
        ssRSA_PSS_PSS_SHA512, ssRSA_PKCS1_SHA1, ssECDSA_SHA1, ssEd25519})
    ext->Add(s);
  return ext;
}

void TTLSSignatureAlgorithmsExtension::WriteBody(THandshakeMessage& Message) {
  // The length counts bytes, not schemes: the fifteen default schemes give 30.
  Message.WriteUInt16(UInt16(2 * Count));
  for (int i = 0; i < Count; ++i)
    Message.WriteUInt16(TCipherSuites::GetSignatureSchemeCode(Schemes[i]));
}

void TTLSSignatureAlgorithmsExtension::ParseBody(THandshakeMessage& Message) {
  Count = 0;
  if (Message.RestCount() == 0) return;
  const int codes = Message.ReadUInt16() / 2;
  for (int i = 0; i < codes; ++i) {
    const THxSSLSignatureScheme scheme =
        TCipherSuites::GetSignatureSchemeByCode(Message.ReadUInt16());
    // Unrecognised codes are dropped, so a peer that offers newer schemes is still understood. The
    // count limit protects the array from a peer that repeats codes, which are not filtered here
    // as they are in Add. Skipping goes on with the loop, so the remaining codes are still read.
    if (Count >= SSLSignatureSchemeCount || scheme == ssUnknownScheme) continue;
    Schemes[Count++] = scheme;
  }
}

void TTLSSignatureAlgorithmsExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSSignatureAlgorithmsExtension*>(Dest)) {
    std::copy(std::begin(Schemes), std::end(Schemes), std::begin(d->Schemes));
    d->Count = Count;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// Returns the index of the new scheme, 0 for the first. A repeated scheme raises the same error
// code as a repeated named group.
int TTLSSignatureAlgorithmsExtension::Add(THxSSLSignatureScheme Scheme) {
  if (Scheme >= SSLSignatureSchemeCount) throw EHxError(seInvalidSignatureSchemeAlgorithm);
  for (int i = 0; i < Count; ++i)
    if (Schemes[i] == Scheme) throw EHxError(seDuplicateKExNamedGroup);
  // Fifteen distinct schemes fill the array exactly, so a full array cannot be reached here.
  Schemes[Count] = Scheme;
  return Count++;
}

// Takes the first row that matches, so SHA-256 with RSA yields the scheme of row 0 and not those
// of rows 6 and 9; the later ones must be added by name through Add. If the first match is already
// listed, Add raises the duplicate error and no further row is tried.
int TTLSSignatureAlgorithmsExtension::AddByAlgorithms(THxHashAlgorithm Hash,
                                                      THxAsymmetricAlgorithm Key) {
  for (int s = 0; s < SSLSignatureSchemeCount; ++s)
    if (SchemeAlgorithms[s].Hash == Hash && SchemeAlgorithms[s].Key == Key)
      return Add(THxSSLSignatureScheme(s));
  throw EHxError(seInvalidSignatureSchemeAlgorithm);
}

THxSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetSchemes(int Index) const {
  if (Index < 0 || Index >= Count) IndexError(Index);
  return Schemes[Index];
}

// --- ec_point_formats

NY_CLASS_IMPL(TTLSEllipticCurvePointFormatsExtension, TTLSHelloExtension)

void TTLSEllipticCurvePointFormatsExtension::WriteBody(THandshakeMessage& Message) {
  // An empty set is turned into the uncompressed format, and the field keeps that value after the
  // write.
  if (PointFormats == 0) PointFormats = 1u << ecpfUncompressed;
  Message.WriteUInt8(1);
  Message.WriteUInt8(0);
}

void TTLSEllipticCurvePointFormatsExtension::ParseBody(THandshakeMessage& Message) {
  PointFormats = 0;
  if (Message.RestCount() == 0) return;
  const Byte count = Message.ReadUInt8();
  for (int i = 0; i < count; ++i) {
    const Byte code = Message.ReadUInt8();
    // Each known code becomes one bit, so code 1 adds the value 2. Higher codes are read and
    // ignored, which also keeps the shift within the byte.
    if (code <= ecpfAnsiX962CompressedChar2) PointFormats |= Byte(1u << code);
  }
}

void TTLSEllipticCurvePointFormatsExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSEllipticCurvePointFormatsExtension*>(Dest)) {
    d->PointFormats = PointFormats;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- padding

NY_CLASS_IMPL(TTLSClientHelloPaddingExtension, TTLSHelloExtension)

void TTLSClientHelloPaddingExtension::WriteBody(THandshakeMessage& Message) {
  // Padding is all zero bytes (RFC 7685). A length of 0 still leaves a valid extension with an
  // empty body.
  if (PaddingLength > 0) Message.WriteBytes(TBytes(size_t(PaddingLength), 0));
}

void TTLSClientHelloPaddingExtension::ParseBody(THandshakeMessage& Message) {
  // Only the amount is recorded; the padding bytes themselves are not looked at.
  PaddingLength = Message.RestCount();
  Message.Skip(PaddingLength);
}

void TTLSClientHelloPaddingExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSClientHelloPaddingExtension*>(Dest)) {
    d->PaddingLength = PaddingLength;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- GREASE

NY_CLASS_IMPL(TTLSGreaseExtension, TTLSHelloExtension)

TTLSGreaseExtension::TTLSGreaseExtension() : GreaseCode(GreaseCodes[RandomGreaseType()]) {}

// Accepts an empty body or a single byte of any value, and ignores that byte.
void TTLSGreaseExtension::ParseBody(THandshakeMessage& Message) {
  if (Message.RestCount() > 1) WrongData();
  Message.Skip(Message.RestCount());
}

// --- early_data

NY_CLASS_IMPL(TTLSEarlyDataExtension, TTLSHelloExtension)

void TTLSEarlyDataExtension::WriteBody(THandshakeMessage& Message) {
  // In a hello the extension is a bare signal, while in a session ticket it carries the maximum
  // size. Zero selects the bare form, so a size of zero is never written out as a number.
  if (MaxEarlyDataSize != 0) Message.WriteUInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::ParseBody(THandshakeMessage& Message) {
  // The body length alone tells the two forms apart: none for a hello, four bytes for a session
  // ticket. Any other length is refused.
  switch (Message.RestCount()) {
    case 0:
      MaxEarlyDataSize = 0;
      break;
    case 4:
      MaxEarlyDataSize = Message.ReadUInt32();
      break;
    default:
      WrongData();
  }
}

void TTLSEarlyDataExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSEarlyDataExtension*>(Dest)) {
    d->MaxEarlyDataSize = MaxEarlyDataSize;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- cookie

NY_CLASS_IMPL(TTLSCookieExtension, TTLSHelloExtension)

void TTLSCookieExtension::WriteBody(THandshakeMessage& Message) {
  Message.WriteVector16(Cookie);
}

void TTLSCookieExtension::ParseBody(THandshakeMessage& Message) {
  Cookie = Message.ReadBytes(Message.ReadUInt16());
}

void TTLSCookieExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSCookieExtension*>(Dest)) {
    d->Cookie = Cookie;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- supported_groups

NY_CLASS_IMPL(TTLSSupportedGroupsExtension, TTLSHelloExtension)

void TTLSSupportedGroupsExtension::WriteBody(THandshakeMessage& Message) {
  // The GREASE code goes first and its two bytes count in the list length: three groups give 6
  // without it and 8 with it.
  if (GreaseType != gtNone) {
    Message.WriteUInt16(UInt16(2 * Count + 2));
    Message.WriteUInt16(GreaseCodes[GreaseType]);
  } else {
    Message.WriteUInt16(UInt16(2 * Count));
  }
  for (int i = 0; i < Count; ++i) Message.WriteUInt16(TCipherSuites::GetNamedGroupCode(Groups[i]));
}

void TTLSSupportedGroupsExtension::ParseBody(THandshakeMessage& Message) {
  Count = 0;
  if (Message.RestCount() == 0) return;
  const int codes = Message.ReadUInt16() / 2;
  for (int i = 0; i < codes; ++i) {
    THxKExNamedGroupType group;
    const bool known = TCipherSuites::TryGetNamedGroupByCode(Message.ReadUInt16(), group);
    // The code has already been consumed at this point, so unknown groups, GREASE codes among
    // them, are simply left out. The limit stops a long or repetitive list from running past the
    // array.
    if (known && Count < KExNamedGroupCount) Groups[Count++] = group;
  }
}

void TTLSSupportedGroupsExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSSupportedGroupsExtension*>(Dest)) {
    d->GreaseType = GreaseType;
    d->Count = Count;
    std::copy(std::begin(Groups), std::end(Groups), std::begin(d->Groups));
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

bool TTLSSupportedGroupsExtension::HasGroup(THxKExNamedGroupType Group) const {
  return std::find(Groups, Groups + Count, Group) != Groups + Count;
}

void TTLSSupportedGroupsExtension::AddGroup(THxKExNamedGroupType Group) {
  if (Group >= KExNamedGroupCount) throw EHxError(seInvalidEllipticCurveName);
  if (HasGroup(Group)) throw EHxError(seDuplicateKExNamedGroup);
  Groups[Count++] = Group;
}

void TTLSSupportedGroupsExtension::AddFiniteFieldGroup(THxFiniteFieldGroupType Group) {
  // The inverse of FiniteFieldOf: finite-field group 0 becomes kex_ffDHE2048.
  AddGroup(THxKExNamedGroupType(int(Group) + int(kex_ffDHE2048)));
}

void TTLSSupportedGroupsExtension::AddCurve(THxECName Curve) {
  // The cast works because the curves have the same ordinals in THxECName and at the head of
  // THxKExNamedGroupType; the two enumerations must stay in step.
  AddGroup(THxKExNamedGroupType(Curve));
}

// Also switches GREASE off, so it has to be chosen again after a Clear.
void TTLSSupportedGroupsExtension::Clear() {
  Count = 0;
  GreaseType = gtNone;
}

THxKExNamedGroupType TTLSSupportedGroupsExtension::GetGroups(int Index) const {
  if (Index < 0 || Index >= Count) IndexError(Index);
  return Groups[Index];
}

// --- key_share

NY_CLASS_IMPL(TTLSKeyShareExtension, TTLSHelloExtension)

TTLSKeyShareExtension::~TTLSKeyShareExtension() {
  Clear();
}

// Private exponents are set to zero before the entries go, because emptying the container would
// only release them. The destructor relies on this too.
void TTLSKeyShareExtension::Clear() {
  for (THxKeyShareEntry& e : entries_)
    if (e.DHPrivate) e.DHPrivate->SetToZero();
  entries_.clear();
  GreaseType = gtNone;
}

bool TTLSKeyShareExtension::HasGroup(THxKExNamedGroupType Group) const {
  for (const THxKeyShareEntry& e : entries_)
    if (e.Group == Group) return true;
  return false;
}

// Adds an entry that has a group but no key yet; the caller fills it in. The reference points into
// entries_, so it must be used before another entry is added.
THxKeyShareEntry& TTLSKeyShareExtension::NewEntry(THxKExNamedGroupType Group) {
  if (Group >= KExNamedGroupCount) throw EHxError(seInvalidEllipticCurveName);
  if (HasGroup(Group)) throw EHxError(seDuplicateKExNamedGroup);
  THxKeyShareEntry entry;
  entry.Group = Group;
  entries_.push_back(std::move(entry));
  return entries_.back();
}

namespace {

// A fresh exponent of half the prime's bits (RFC 7919 5.2 asks for at least twice the
// security level) and its public value.
void MakeDHKey(THxKeyShareEntry& Entry) {
  const TBigInteger& p = FFDHE_PRIME(FiniteFieldOf(Entry.Group));
  // Dividing the bit count by 16 gives half the bits, in bytes: a 2048-bit prime leads to 128
  // bytes, an exponent of 1024 bits.
  TBytes x(size_t(p.BitCount() / 16));
  KeyRandomBytes(x.data(), x.size());
  x[0] |= 0x80;  // the full length, so the exponent is never small
  Entry.DHPrivate = TBigInteger::CreateFromBytes(x);
  // The exponent now lives in DHPrivate, so this plain copy of the secret is overwritten before
  // its memory is released.
  std::fill(x.begin(), x.end(), Byte(0));
  Entry.DHPublic = FFDHE_GENERATOR().ModPow(*Entry.DHPrivate, p);
}

void MakeECKey(THxKeyShareEntry& Entry) {
  Entry.Key = std::make_unique<THxKey>();
  Entry.Key->GenerateEC(THxECName(Entry.Group));
}

}  // namespace

void TTLSKeyShareExtension::AddCurve(THxECName Curve) {
  // Without this check a curve value past the last curve would be taken for a finite-field group,
  // and an elliptic curve key would be generated for it.
  if (IsFiniteFieldGroup(THxKExNamedGroupType(Curve))) throw EHxError(seInvalidEllipticCurveName);
  THxKeyShareEntry& e = NewEntry(THxKExNamedGroupType(Curve));
  try {
    MakeECKey(e);
  } catch (...) {
    // Key generation failed, so the half-made entry is taken out again. Otherwise HasGroup would
    // report a share without a key, and a second attempt would be refused as a duplicate.
    entries_.pop_back();
    throw;
  }
}

void TTLSKeyShareExtension::AddFiniteFieldGroup(THxFiniteFieldGroupType Group) {
  if (Group >= FiniteFieldGroupCount) throw EHxError(seInvalidEllipticCurveName);
  THxKeyShareEntry& e = NewEntry(THxKExNamedGroupType(int(Group) + int(kex_ffDHE2048)));
  try {
    MakeDHKey(e);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
}

void TTLSKeyShareExtension::AddGroup(THxKExNamedGroupType Group) {
  if (IsFiniteFieldGroup(Group))
    AddFiniteFieldGroup(FiniteFieldOf(Group));
  else
    AddCurve(THxECName(Group));
}

const THxKeyShareEntry& TTLSKeyShareExtension::GetEntry(int Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  return entries_[size_t(Index)];
}

// Yields the public value to send and makes the key pair on first use. Entries copied by AssignTo
// or parsed from a ClientHello arrive without a private key, and this is where they get one.
// Further calls reuse the pair and return the same value.
TBytes TTLSKeyShareExtension::EntryValue(THxKeyShareEntry& Entry) {
  if (IsFiniteFieldGroup(Entry.Group)) {
    // MakeDHKey also replaces DHPublic. In an entry parsed from the peer that field held the
    // peer's value, so anything that needs it must take it before this point.
    if (!Entry.DHPrivate) MakeDHKey(Entry);
    const TBigInteger& p = FFDHE_PRIME(FiniteFieldOf(Entry.Group));
    // Padded to the full length of the prime, 256 bytes for 2048 bits, even if the number has
    // leading zero bytes. The receiving side accepts no other length.
    return Entry.DHPublic->GetBytesPadded(p.BitCount() / 8);
  }
  if (!Entry.Key) MakeECKey(Entry);
  return Entry.Key->GetECCryptography()->EncodePoint(*Entry.Key->GetPublicPoint());
}

void TTLSKeyShareExtension::WriteBody(THandshakeMessage& Message) {
  // A server answers with one entry and no list length in front of it.
  if (ConnectionEnd == ceServer) {
    if (entries_.empty()) throw EHxError(seInvalidInputArgs);
    THxKeyShareEntry& e = entries_.front();
    Message.WriteUInt16(TCipherSuites::GetNamedGroupCode(e.Group));
    // With SelectedGroupOnly the body is just the two-byte group code, the form a
    // HelloRetryRequest uses to ask for a share of that group.
    if (!SelectedGroupOnly) Message.WriteVector16(EntryValue(e));
    return;
  }
  const Integer lengthAt = Message.DataEnd;
  Message.Reserve(2);
  // The GREASE entry is a complete share with a dummy value: code, length 1 and one zero byte,
  // five bytes in all.
  if (GreaseType != gtNone) {
    Message.WriteUInt16(GreaseCodes[GreaseType]);
    Message.WriteUInt16(1);
    Message.WriteUInt8(0);
  }
  for (THxKeyShareEntry& e : entries_) {
    Message.WriteUInt16(TCipherSuites::GetNamedGroupCode(e.Group));
    Message.WriteVector16(EntryValue(e));
  }
  // A 2048-bit finite-field share takes 2 + 2 + 256 = 260 bytes, so with a GREASE entry before it
  // the stored length is 265.
  const Integer length = Message.DataEnd - lengthAt - 2;
  if (length > 0xFFFF) throw EHxError(seInvalidInputArgs);
  Message.SetUInt16(UInt16(length), lengthAt);
}

namespace {

// The peer's point of a curve group, checked to lie on the curve; no key of our own is made.
std::unique_ptr<THxCustomECPoint> DecodePeerPoint(THxKExNamedGroupType Group, const TBytes& Data,
                                                  Integer Offset, Integer Count) {
  std::unique_ptr<THxCustomECPoint> point =
      THxCustomECCryptography::Create(THxECName(Group))->DecodePoint(Data, Offset, Count);
  // Multiplying the point at infinity by any private key gives infinity again, so accepting it
  // would make the shared secret predictable.
  if (auto* bi = dynamic_cast<THxECPointBI*>(point.get()); bi && bi->IsInfinity())
    throw EHxError(seWrongECPointFormat);
  return point;
}

// The peer's public value of the entry's group, Count bytes of Data at Offset: a finite-field
// value of the prime's full length checked against it, or a curve point.
void DecodePeerValue(THxKeyShareEntry& Entry, const TBytes& Data, Integer Offset, UInt16 Count) {
  if (IsFiniteFieldGroup(Entry.Group)) {
    const TBigInteger& p = FFDHE_PRIME(FiniteFieldOf(Entry.Group));
    // The length must match the prime exactly, 256 bytes for 2048 bits; shorter values without
    // padding are refused as well.
    if (Count != p.BitCount() / 8) WrongData();
    Entry.DHPublic = TBigInteger::CreateFromBytesRange(Data, Offset, Count);
    CheckDHPublicValue(p, *Entry.DHPublic);
  } else {
    Entry.PeerPoint = DecodePeerPoint(Entry.Group, Data, Offset, Integer(Count));
  }
}

}  // namespace

void TTLSKeyShareExtension::ParseBody(THandshakeMessage& Message) {
  // Parsing replaces the content completely, own private keys included.
  Clear();
  if (Message.RestCount() == 0) return;
  if (ConnectionEnd == ceClient) {
    ParseServerShare(Message);
    return;
  }
  // From here on the message is a ClientHello. rest is what remains of the share list, and left is
  // what remains of it once the current entry has been taken off.
  Integer rest = Message.ReadUInt16();
  while (rest > 0) {
    const UInt16 code = Message.ReadUInt16();
    Integer left = rest - 2;
    THxKExNamedGroupType group;
    if (TCipherSuites::TryGetNamedGroupByCode(code, group)) {
      // Raises if the client sends two shares for the same group.
      THxKeyShareEntry& e = NewEntry(group);
      // Only a HelloRetryRequest names a bare group; a ClientHello entry has a value.
      if (left <= 1) WrongData();
      const UInt16 length = Message.ReadUInt16();
      // The 4 covers the group code and the length field: with 40 bytes remaining, a value of 32
      // leaves 4. A negative result means that the value runs past the list.
      left = rest - length - 4;
      if (left < 0) WrongData();
      // Skip moves ReadOffset past the value, so its start is saved first for decoding directly
      // from the message data.
      const Integer valueAt = Message.ReadOffset;
      Message.Skip(length);  // the value must lie within the body
      // A server makes its own key pair only for the group it selects: a ClientHello may list
      // dozens of shares.
      DecodePeerValue(e, Message.Data(), valueAt, length);
    } else if (left > 1) {
      // A group that is not recognised, such as a GREASE code, is stepped over by its length and
      // not treated as an error.
      const UInt16 length = Message.ReadUInt16();
      Message.Skip(length);
      left = left - length - 2;
    }
    rest = left;
  }
}

void TTLSKeyShareExtension::ParseServerShare(THandshakeMessage& Message) {
  // A ServerHello carries exactly one entry, a HelloRetryRequest the group alone (RFC 8446
  // 4.2.8). The whole shape is checked before anything is decoded, so that a hostile server
  // gains nothing by packing entries.
  const UInt16 code = Message.ReadUInt16();
  THxKExNamedGroupType group;
  // Unlike in a ClientHello, an unknown group is fatal here, because the server has to pick one
  // that the client offered.
  if (!TCipherSuites::TryGetNamedGroupByCode(code, group))
    throw EHxError(seInvalidEllipticCurveName);
  if (Message.RestCount() == 0) {
    // The bare group of a HelloRetryRequest becomes an entry with neither key nor peer value,
    // which tells the caller which share is wanted.
    NewEntry(group);
    return;
  }
  if (Message.RestCount() < 2) WrongData();
  const UInt16 length = Message.ReadUInt16();
  // Anything behind the one value is a second entry.
  if (Message.RestCount() > length) throw EHxError(seInvalidEllipticCurveName);
  if (Message.RestCount() < length) WrongData();
  const Integer valueAt = Message.ReadOffset;
  Message.Skip(length);
  // The entry is built locally and stored only after decoding has succeeded, so a bad value leaves
  // entries_ empty.
  THxKeyShareEntry e;
  e.Group = group;
  DecodePeerValue(e, Message.Data(), valueAt, length);
  entries_.push_back(std::move(e));
}

void TTLSKeyShareExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSKeyShareExtension*>(Dest)) {
    d->Clear();
    d->GreaseType = GreaseType;
    d->SelectedGroupOnly = SelectedGroupOnly;
    // Only the groups are copied, never key material. The copy generates its own key pairs when it
    // is written, so two hellos made from the same settings do not share ephemeral keys.
    for (const THxKeyShareEntry& e : entries_) d->NewEntry(e.Group);
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- psk_key_exchange_modes

NY_CLASS_IMPL(TTLSPskKeyExchangeModesExtension, TTLSHelloExtension)

void TTLSPskKeyExchangeModesExtension::WriteBody(THandshakeMessage& Message) {
  // Both modes are sent as the count 2 followed by the codes 0 and 1; a single mode is sent as the
  // count 1 and its code.
  const THxPskKeyExchangeModes both = (1u << kemPskOnly) | (1u << kemPskWithECDHE);
  if ((Modes & both) == both) {
    Message.WriteUInt8(2);
    Message.WriteUInt8(0);
    Message.WriteUInt8(1);
    return;
  }
  Message.WriteUInt8(1);
  Message.WriteUInt8(Modes == (1u << kemPskWithECDHE) ? 1 : 0);
}

void TTLSPskKeyExchangeModesExtension::ParseBody(THandshakeMessage& Message) {
  Modes = 0;
  if (Message.RestCount() == 0) return;
  const Byte count = Message.ReadUInt8();
  for (int i = 0; i < count; ++i) {
    const Byte code = Message.ReadUInt8();
    // Codes above the last known mode are read and ignored, which also keeps the shift in range.
    if (code <= kemPskWithECDHE) Modes |= Byte(1u << code);
  }
}

void TTLSPskKeyExchangeModesExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSPskKeyExchangeModesExtension*>(Dest)) {
    d->Modes = Modes;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// --- pre_shared_key

NY_CLASS_IMPL(TTLSPreSharedKeyExtension, TTLSHelloExtension)

void TTLSPreSharedKeyExtension::WriteBody(THandshakeMessage& Message) {
  if (ConnectionEnd == ceServer) {
    // A server answers with just the index of the identity it accepted, counted from 0 in the
    // order the client sent.
    Message.WriteUInt16(SelectedIdentity);
    return;
  }
  // The time is read once, so all ticket ages in this message refer to the same moment.
  const UInt32 now = GetLocalUnixTime();
  Integer lengthAt = Message.DataEnd;
  Message.Reserve(2);
  for (int i = 0; i < Identities.Count(); ++i) {
    const THxNewSessionTicket* t = Identities.Items(i);
    // An unsigned difference: a ticket from the future (a clock set back) looks very old.
    const UInt32 age = now - t->CreationTime;
    // One expired ticket stops the whole message, so expired tickets must be removed from
    // Identities before encoding. A creation time 10 seconds ahead gives an age of 2^32 - 10,
    // which fails here for any shorter lifetime.
    if (t->Lifetime < age) throw EHxError(seSesionTicketTimeExpired);
    Message.WriteVector16(t->Ticket);
    // The age is sent in milliseconds and masked by adding AgeAdd modulo 2^32: an age of 10
    // seconds with an AgeAdd of 4294967000 becomes 9704.
    Message.WriteUInt32(UInt32(UInt64(age) * 1000 + t->AgeAdd));
  }
  Message.SetUInt16(UInt16(Message.DataEnd - lengthAt - 2), lengthAt);
  // A binder is as long as the hash output, so BinderHashAlgorithm must be set before encoding.
  // With SHA-256 each binder takes 1 + 32 bytes, and two identities give a list length of 66.
  const Integer binder = CipherFactory::GetHashSize(BinderHashAlgorithm);
  lengthAt = Message.DataEnd;
  Message.Reserve(2);
  for (int i = 0; i < Identities.Count(); ++i) {
    Message.WriteUInt8(Byte(binder));
    // Zero bytes hold the place of the binder. It is computed over the hello that precedes the
    // binder list, whose length fields must already have their final values.
    Message.WriteBytes(TBytes(size_t(binder), 0));
  }
  Message.SetUInt16(UInt16(Message.DataEnd - lengthAt - 2), lengthAt);
}

void TTLSPreSharedKeyExtension::ParseBody(THandshakeMessage& Message) {
  if (ConnectionEnd == ceClient) {
    if (Message.RestCount() != 2) throw EHxError(seInvalidMessage);
    SelectedIdentity = Message.ReadUInt16();
    return;
  }
  // RFC 8446 4.2.11: identities<7..2^16-1> of identity<1..2^16-1> and a 4-byte age, then
  // binders<33..2^16-1> of binder<32..255>, one binder for each identity, and nothing after.
  // Every length is checked against what is left before it is used.
  Identities.Clear();
  try {
    Integer rest = Message.ReadUInt16();
    // The smallest identity takes 7 bytes: a two-byte length, one byte of ticket and four bytes of
    // age.
    if (rest < 7 || rest > Message.RestCount()) throw EHxError(seInvalidMessage);
    while (rest > 0) {
      if (rest < 2 + 1 + 4) throw EHxError(seInvalidMessage);
      const Integer length = Message.ReadUInt16();
      // The whole entry has to fit into what is left of the list: a ticket of 32 bytes needs 38.
      if (length == 0 || 2 + length + 4 > rest) throw EHxError(seInvalidMessage);
      auto ticket = std::make_unique<THxNewSessionTicketExt>();
      ticket->Ticket = Message.ReadBytes(length);
      // For a ticket received in a ClientHello, Lifetime holds the masked age exactly as the
      // client sent it, not a lifetime.
      ticket->Lifetime = Message.ReadUInt32();
      rest -= 2 + length + 4;
      Identities.Add(std::move(ticket));
    }
    rest = Message.ReadUInt16();
    // Equality is required because the binder list has to end the body. The minimum of 33 is one
    // length byte and a binder of 32 bytes.
    if (rest < 33 || rest != Message.RestCount()) throw EHxError(seInvalidMessage);
    int count = 0;
    while (rest > 0) {
      const Integer length = Message.ReadUInt8();
      // The count test comes before Items is indexed below, so a surplus binder is refused and
      // never looks up an identity that does not exist.
      if (length < 32 || 1 + length > rest || count >= Identities.Count())
        throw EHxError(seInvalidMessage);
      Identities.Items(count++)->Binder = Message.ReadBytes(length);
      rest -= 1 + length;
    }
    if (count != Identities.Count()) throw EHxError(seInvalidMessage);
  } catch (...) {
    // After a failure the list is empty, so no caller sees identities whose binders are missing.
    Identities.Clear();
    throw;
  }
}

void TTLSPreSharedKeyExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSPreSharedKeyExtension*>(Dest)) {
    d->Identities.Assign(Identities);
    d->SelectedIdentity = SelectedIdentity;
    d->BinderHashAlgorithm = BinderHashAlgorithm;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

void TTLSPreSharedKeyExtension::AddIdentity(const THxNewSessionTicket& Ticket) {
  // The copy is created through the ticket's own class, so a THxNewSessionTicketExt keeps its
  // extensions. The caller's ticket is left alone and remains the caller's.
  auto copy = Ticket.Meta()->CreateTicket();
  copy->Assign(&Ticket);
  Identities.Add(std::move(copy));
}

// --- supported_versions

NY_CLASS_IMPL(TTLSSupportedVersionsExtension, TTLSHelloExtension)

void TTLSSupportedVersionsExtension::WriteBody(THandshakeMessage& Message) {
  // The server's form is a single version and not a list: 3 and 4 stand for TLS 1.3, the one
  // version confirmed this way.
  if (ConnectionEnd == ceServer) {
    Message.WriteUInt8(3);
    Message.WriteUInt8(4);
    return;
  }
  TBytes list;
  // Versions are listed from newest to oldest. TLS 1.3 goes out under two codes, and ParseBody
  // accepts either of them as the server's choice. With all four versions enabled the list is 4 +
  // 2 + 2 + 2 = 10 bytes long.
  if (Versions & ProtocolBit(spTls13)) list.insert(list.end(), {3, 4, 0x7F, 0x1C});
  if (Versions & ProtocolBit(spTls12)) list.insert(list.end(), {3, 3});
  if (Versions & ProtocolBit(spTls11)) list.insert(list.end(), {3, 2});
  if (Versions & ProtocolBit(spTls1)) list.insert(list.end(), {3, 1});
  Message.WriteVector8(list);
}

void TTLSSupportedVersionsExtension::ParseBody(THandshakeMessage& Message) {
  Versions = 0;
  // Both fields are reset first, so a failed or empty parse does not leave the outcome of an
  // earlier one.
  SelectedVersion = spSsl3;
  if (ConnectionEnd == ceClient) {
    const Byte major = Message.ReadUInt8();
    const Byte minor = Message.ReadUInt8();
    if (!((major == 3 && minor == 4) || (major == 0x7F && minor == 0x1C))) WrongData();
    SelectedVersion = spTls13;
    return;
  }
  const int pairs = Message.ReadUInt8() / 2;
  for (int i = 0; i < pairs; ++i) {
    const Byte major = Message.ReadUInt8();
    const Byte minor = Message.ReadUInt8();
    // Pairs with another major number are passed over, and with them GREASE values, so an
    // unfamiliar version does not break the handshake.
    if (major != 3) continue;
    switch (minor) {
      case 4:
        Versions |= ProtocolBit(spTls13);
        break;
      case 3:
        Versions |= ProtocolBit(spTls12);
        break;
      case 2:
        Versions |= ProtocolBit(spTls11);
        break;
      case 1:
        Versions |= ProtocolBit(spTls1);
        break;
      default:
        break;
    }
  }
}

void TTLSSupportedVersionsExtension::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<TTLSSupportedVersionsExtension*>(Dest)) {
    d->SelectedVersion = SelectedVersion;
    d->Versions = Versions;
    return;
  }
  TTLSHelloExtension::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// The list

NY_CLASS_IMPL(TTLSHelloExtensions, TPersistent)

namespace {

// Indexed by TTLSExtensionType and read with an index found in ExtensionTypeCodes, so both tables
// must keep the order of that enumeration. A class in the wrong place would parse the body of
// another extension.
const TTLSHelloExtensionClass* const ExtensionClasses[ExtensionTypeCount] = {
    TTLSUnknownExtension::StaticClass(),
    TTLSServerNameExtension::StaticClass(),
    TTLSMaxFragmentLengthExtension::StaticClass(),
    TTLSRecordSizeLimitExtension::StaticClass(),
    TTLSExtendedMasterSecretExtension::StaticClass(),
    TTLSSessionTicketExtension::StaticClass(),
    TTLSSignatureAlgorithmsExtension::StaticClass(),
    TTLSCertificateStatusRequestExtension::StaticClass(),
    TTLSSignedCertificateTimestampExtension::StaticClass(),
    TTLSApplicationLayerProtocolNegotiationExtension::StaticClass(),
    TTLSChannelIdExtension::StaticClass(),
    TTLSSupportedGroupsExtension::StaticClass(),
    TTLSEllipticCurvePointFormatsExtension::StaticClass(),
    TTLSRenegotiationIndicationExtension::StaticClass(),
    TTLSClientHelloPaddingExtension::StaticClass(),
    TTLSSupportedVersionsExtension::StaticClass(),
    TTLSPskKeyExchangeModesExtension::StaticClass(),
    TTLSPreSharedKeyExtension::StaticClass(),
    TTLSEarlyDataExtension::StaticClass(),
    TTLSCookieExtension::StaticClass(),
    TTLSSignatureAlgorithmsCertExtension::StaticClass(),
    TTLSKeyShareExtension::StaticClass(),
    TTLSPostHandshakeAuthExtension::StaticClass(),
    TTLSGreaseExtension::StaticClass(),
};

// Tells which extensions a TLS 1.3 server may put in the ServerHello; the rest belong in
// EncryptedExtensions. The cookie is among them because a HelloRetryRequest is sent as a
// ServerHello message.
bool IsServerHelloKind(TTLSExtensionType Kind) {
  return Kind == etSupportedVersions || Kind == etPreSharedKey || Kind == etCookie ||
         Kind == etKeyShare;
}

[[noreturn]] void Duplicated(const TTLSHelloExtension& Extension) {
  throw EHxError::CreateFmt(HxErrorText(seExtensionClassDuplicated), {Extension.ClassName()},
                            seExtensionClassDuplicated);
}

}  // namespace

// The result is never null: a code is looked up among the known types, then among the GREASE
// codes, and otherwise gets the unknown class. Parse depends on this when it creates the
// extension.
const TTLSHelloExtensionClass* TTLSHelloExtensions::GetExtensionClass(UInt16 Code) {
  // The placeholder of etUnknown is no code of that kind.
  for (int k = 1; k < ExtensionTypeCount; ++k)
    if (ExtensionTypeCodes[k] == Code) return ExtensionClasses[k];
  for (UInt16 g : GreaseCodes)
    if (g == Code) return TTLSGreaseExtension::StaticClass();
  return TTLSUnknownExtension::StaticClass();
}

TTLSHelloExtension* TTLSHelloExtensions::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, {Index}));
  return items_[size_t(Index)].get();
}

// Takes ownership and keeps one extension of each kind. Unknown extensions count as equal only if
// their codes match, so several can coexist. On an exception, or when -1 is returned, the
// extension passed in is destroyed.
int TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> Extension) {
  if (!Extension) throw EHxError(seInvalidInputArgs);
  const TTLSExtensionType kind = Extension->GetExtensionType();
  for (const auto& e : items_) {
    if (kind == etUnknown) {
      if (e->GetExtensionType() == etUnknown && e->GetType() == Extension->GetType())
        Duplicated(*Extension);
      continue;
    }
    if (e->GetExtensionType() != kind) continue;
    // A second GREASE extension is dropped without an error, because a peer may send more than one
    // of them.
    if (kind == etGrease) return -1;
    Duplicated(*Extension);
  }
  items_.push_back(std::move(Extension));
  return Count() - 1;
}

// Returns the first item whose class is, or descends from, the one asked for.
// TTLSSignatureAlgorithmsCertExtension descends from TTLSSignatureAlgorithmsExtension, so a search
// for the latter matches both and the order in the list decides. The list keeps ownership.
TTLSHelloExtension* TTLSHelloExtensions::Find(const TTLSHelloExtensionClass* ExtensionClass) const {
  for (const auto& e : items_)
    if (e->ClassType()->InheritsFrom(ExtensionClass)) return e.get();
  return nullptr;
}

TTLSHelloExtension* TTLSHelloExtensions::FindOrAdd(const TTLSHelloExtensionClass* ExtensionClass) {
  if (TTLSHelloExtension* e = Find(ExtensionClass)) return e;
  const int index = Add(ExtensionClass->CreateExtension());
  return index < 0 ? nullptr : items_[size_t(index)].get();
}

void TTLSHelloExtensions::Remove(const TTLSHelloExtensionClass* ExtensionClass) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if ((*it)->ClassType()->InheritsFrom(ExtensionClass)) {
      // Removes only the first match. Erasing invalidates the iterator, so the loop has to end
      // here.
      items_.erase(it);
      return;
    }
}

void TTLSHelloExtensions::Assign(const TPersistent* Source) {
  auto* src = dynamic_cast<const TTLSHelloExtensions*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this test, assigning a list to itself would clear it before anything was copied.
  if (src == this) return;
  items_.clear();
  for (const auto& e : src->items_) {
    auto copy = e->Meta()->CreateExtension();
    // The content is copied before Add, because Add compares the codes of unknown extensions;
    // added while still blank, two of them would look like duplicates.
    copy->Assign(e.get());
    Add(std::move(copy));
  }
}

void TTLSHelloExtensions::Encode(THandshakeMessage& Message, THxSSLConnectionEnd End,
                                 THxSSLProtocol Protocol) {
  // An empty list writes nothing, not even a zero length, so the hello ends without an extension
  // block.
  if (items_.empty()) return;
  const Integer totalAt = Message.DataEnd;
  Message.Reserve(2);
  // The list may still hold the padding of an earlier Encode. Its length fitted that message, so
  // it is dropped and worked out anew below.
  Remove(TTLSClientHelloPaddingExtension::StaticClass());

  const int count = Count();
  // Moves a GREASE extension to the front. This and the next swap change the list itself, not just
  // the output.
  for (int i = 1; i < count; ++i)
    if (items_[size_t(i)]->GetExtensionType() == etGrease) {
      std::swap(items_[0], items_[size_t(i)]);
      break;
    }
  // pre_shared_key has to come last (RFC 8446 4.2.11), since its binders cover all that precedes
  // them. This step must follow the GREASE swap, which can move it: the order pre_shared_key,
  // GREASE, cookie first becomes GREASE, pre_shared_key, cookie, and then GREASE, cookie,
  // pre_shared_key.
  for (int i = 0; i < count - 1; ++i)
    if (items_[size_t(i)]->GetExtensionType() == etPreSharedKey) {
      std::swap(items_[size_t(i)], items_.back());
      break;
    }

  // Writes one extension as its code, the length and the body, with the length filled in once the
  // body is known.
  auto writeOne = [&](TTLSHelloExtension& e) {
    Message.WriteUInt16(e.GetType());
    const Integer lengthAt = Message.DataEnd;
    Message.Reserve(2);
    e.WriteBody(Message);
    const Integer length = Message.DataEnd - lengthAt - 2;
    if (length > 0xFFFF) throw EHxError(seInvalidInputArgs);
    Message.SetUInt16(UInt16(length), lengthAt);
  };

  const bool tls13 = Protocol == spTls13;
  bool pskWritten = false;
  for (const auto& e : items_) {
    // Must be set before the body is written, because many bodies choose their form by it.
    e->ConnectionEnd = End;
    const TTLSExtensionType kind = e->GetExtensionType();
    // A TLS 1.3 server encodes the same list twice, and these two tests split it: each extension
    // goes into either the ServerHello or the EncryptedExtensions, never into both.
    if (tls13 && Message.MessageType == htServerHello && !IsServerHelloKind(kind)) continue;
    if (tls13 && Message.MessageType == htEncryptedExtensions && IsServerHelloKind(kind)) continue;
    writeOne(*e);
    if (kind == etPreSharedKey) pskWritten = true;
  }

  // Padding is appended at the end, so it is left out when pre_shared_key has been written, which
  // must remain last.
  if (End == ceClient && Message.MessageType == htClientHello && !pskWritten) {
    const Integer body = Message.DataEnd - Message.BodyOffset;
    // A body of 300 bytes gets 204 bytes of padding; with the padding's own four-byte header that
    // makes 508, or 512 with the four-byte handshake header. From 504 bytes on no padding is
    // added.
    const Integer padding = 512 - (body + 8);
    if (padding > 0) {
      auto pad = std::make_unique<TTLSClientHelloPaddingExtension>();
      pad->PaddingLength = padding;
      pad->ConnectionEnd = End;
      // The reference is taken before the move, as pad is null afterwards. Adding to items_ is
      // possible here because the loop over it has ended, and no duplicate can arise because old
      // padding was removed at the start.
      TTLSHelloExtension& ref = *pad;
      Add(std::move(pad));
      writeOne(ref);
    }
  }

  const Integer total = Message.DataEnd - totalAt - 2;
  if (total > 0xFFFF) throw EHxError(seInvalidInputArgs);
  Message.SetUInt16(UInt16(total), totalAt);
}

// Adds to what the list already holds, so a list that is reused must be emptied first, or the
// repeated kinds raise an error. A message with no bytes left has no extension block and is
// accepted.
void TTLSHelloExtensions::Parse(THandshakeMessage& Message, THxSSLConnectionEnd End) {
  if (Message.RestCount() <= 0) return;
  const Integer total = Message.ReadUInt16();
  if (total > Message.RestCount()) throw EHxError(seInvalidMessage);
  const Integer blockEnd = Message.ReadOffset + total;
  while (Message.ReadOffset < blockEnd) {
    // A code and a length take four bytes, so a shorter remainder cannot be an extension.
    if (blockEnd - Message.ReadOffset < 4) throw EHxError(seInvalidMessage);
    const UInt16 code = Message.ReadUInt16();
    const UInt16 length = Message.ReadUInt16();
    const Integer bodyEnd = Message.ReadOffset + length;
    if (bodyEnd > blockEnd) throw EHxError(seInvalidMessage);

    auto ext = GetExtensionClass(code)->CreateExtension();
    ext->ConnectionEnd = End;
    // One class stands for many codes here and in the GREASE case, so the code received has to be
    // kept in the object; Add needs it to recognise repeated unknown extensions.
    if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(ext.get())) unknown->TypeCode = code;
    if (auto* grease = dynamic_cast<TTLSGreaseExtension*>(ext.get())) grease->GreaseCode = code;
    // Narrowing DataEnd keeps a parser inside its own extension. The old end is put back on both
    // paths, so the message stays usable even after a failed body.
    const Integer savedEnd = Message.DataEnd;
    Message.DataEnd = bodyEnd;
    try {
      ext->ParseBody(Message);
    } catch (...) {
      Message.DataEnd = savedEnd;
      throw;
    }
    Message.DataEnd = savedEnd;
    // The next extension starts where this body ends, whatever its parser consumed.
    Message.ReadOffset = bodyEnd;
    // Added only after parsing has succeeded. Here a peer that repeats an extension is caught,
    // with the exception of GREASE.
    Add(std::move(ext));
  }
}

// ---------------------------------------------------------------------------------------------

NY_CLASS_IMPL(THxNewSessionTicketExt, THxNewSessionTicket)

void THxNewSessionTicketExt::AssignTo(TPersistent* Dest) const {
  THxNewSessionTicket::AssignTo(Dest);
  // The base class has copied its part already. A destination that is a plain THxNewSessionTicket
  // just goes without the extensions.
  if (auto* d = dynamic_cast<THxNewSessionTicketExt*>(Dest)) d->Extensions.Assign(&Extensions);
}

// ---------------------------------------------------------------------------------------------

const THxSSLCipherAlgorithmArray& DefaultCipherSuites() {
  // The order is the order of preference: the TLS 1.3 suites, then ephemeral key exchange with
  // authenticated encryption, then ephemeral CBC suites, and last those with RSA key exchange,
  // which give no forward secrecy. The array is built once and handed out by reference, so callers
  // that need changes must copy it.
  static const THxSSLCipherAlgorithmArray suites = {
      caAES_256_GCM_SHA384,
      caAES_128_GCM_SHA256,
      caCHACHA20_POLY1305_SHA256,
      caECDHE_RSA_AES_256_GCM_SHA384,
      caECDHE_RSA_AES_128_GCM_SHA256,
      caECDHE_RSA_CHACHA20_POLY1305_SHA256,
      caECDHE_ECDSA_AES_256_GCM_SHA384,
      caECDHE_ECDSA_AES_128_GCM_SHA256,
      caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
      caDHE_RSA_AES_256_GCM_SHA384,
      caDHE_RSA_AES_128_GCM_SHA256,
      caECDHE_RSA_AES_256_CBC_SHA,
      caECDHE_RSA_AES_128_CBC_SHA,
      caECDHE_RSA_AES_256_CBC_SHA384,
      caECDHE_RSA_AES_128_CBC_SHA256,
      caECDHE_ECDSA_AES_256_CBC_SHA,
      caECDHE_ECDSA_AES_128_CBC_SHA,
      caECDHE_ECDSA_AES_256_CBC_SHA384,
      caECDHE_ECDSA_AES_128_CBC_SHA256,
      caDHE_RSA_AES_256_CBC_SHA,
      caDHE_RSA_AES_128_CBC_SHA,
      caDHE_RSA_AES_256_CBC_SHA256,
      caDHE_RSA_AES_128_CBC_SHA256,
      caRSA_AES_256_GCM_SHA384,
      caRSA_AES_128_GCM_SHA256,
      caRSA_AES_256_CBC_SHA,
      caRSA_AES_128_CBC_SHA,
      caRSA_AES_256_CBC_SHA256,
      caRSA_AES_128_CBC_SHA256,
  };
  return suites;
}

void CheckDHPublicValue(const TBigInteger& P, const TBigInteger& Y) {
  // Accepts 2 to P - 2; for P = 23 that is 2 to 21. Fewer than two bits means 0 or 1, which would
  // fix the shared secret whatever our exponent is.
  if (Y.IsNegative() || Y.BitCount() < 2 || !Y.IsLess(P)) WrongData();
  const TBigIntegerPtr pMinus1 = P.SubtractInt(1);
  // P - 1 is excluded because its powers are only 1 and P - 1, which leaves two possible secrets.
  if (Y.IsEqual(*pMinus1)) WrongData();
}

// Compares bit lengths and not values: with a minimum of 1024, a prime of 1024 bits passes and one
// of 1023 bits raises an error that names the minimum.
void CheckDHPrimeLength(const TBigInteger& P, Integer MinBits) {
  if (P.BitCount() < MinBits)
    throw EHxError::CreateFmt(serrordiffiehelmankeylength, {MinBits}, seErrorDiffieHelmanKeyLength);
}

// ---------------------------------------------------------------------------------------------

NY_CLASS_IMPL(THxSecurityOptions, TPersistent)

THxSecurityOptions::THxSecurityOptions() : CipherSuites(DefaultCipherSuites()) {}

void THxSecurityOptions::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<THxSecurityOptions*>(Dest)) {
    // The whole object is assigned at once, so a member added to the class later is copied without
    // a change here.
    if (d != this)
      *d = *this;  // every member copies: arrays and text by value, the rest by
                   // reference
    return;
  }
  TPersistent::AssignTo(Dest);
}
