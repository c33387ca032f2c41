#pragma once
// The hello extensions of the TLS engine and the settings block of a connection.
//
// Every extension is an object of a class derived from TTLSHelloExtension; the extensions of
// one message are held, owned and in wire order, by a TTLSHelloExtensions list, which writes
// itself into a handshake message and reads itself from one, creating the class of each
// received type code. The list puts a GREASE extension first and pre_shared_key last and pads
// a short ClientHello to 512 bytes. A body's format depends on ConnectionEnd: a client writes
// the ClientHello form and parses the server's form, a server the reverse.
//
// THxSecurityOptions is what the TLS client component or a server's owner fills and the
// handshake reads. It owns its suite array and its server name; the extension lists, the
// session, the certificate, the storage and the name list it refers to belong to whoever
// fills it.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/Classes.h"
#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxCertificate.h"
#include "security/keys/HxCertificateChain.h"
#include "security/keys/HxKey.h"
#include "security/keys/HxStorage.h"
#include "security/tls/HxSSLMessages.h"
#include "security/tls/HxSSLTypes.h"

// ---------------------------------------------------------------------------------------------
// Kinds and codes

enum TTLSExtensionType : Byte {
  etUnknown,
  etServerName,
  etMaxFragmentLength,
  etRecordSizeLimit,
  etExtendedMasterSecret,
  etSessionTicket,
  etSignatureAlgorithms,
  etCertificateStatusRequest,
  etSignedCertificateTimestamp,
  etApplicationLayerProtocolNegotiation,
  etTLSChannelId,
  etSupportedGroups,
  etEllipticCurvePointFormats,
  etRenegotiationIndication,
  etClientHelloPadding,
  etSupportedVersions,
  etPskKeyExchangeModes,
  etPreSharedKey,
  etEarlyData,
  etCookie,
  etSignatureAlgorithmsCert,
  etKeyShare,
  etPostHandshakeAuth,
  etGrease,
};
inline constexpr int ExtensionTypeCount = 24;
// Wire codes by kind; etUnknown and etGrease are placeholders (those objects keep their own).
inline constexpr UInt16 ExtensionTypeCodes[ExtensionTypeCount] = {
    0xFFFF, 0,      1,  28, 23, 35, 13, 5,  18, 16, 0x7550, 10,
    11,     0xFF01, 21, 43, 45, 41, 42, 44, 50, 51, 49,     0x7A7A};

// The reserved GREASE values of RFC 8701.
enum THxGreaseType : Byte {
  gtNone,
  gt0A0A,
  gt1A1A,
  gt2A2A,
  gt3A3A,
  gt4A4A,
  gt5A5A,
  gt6A6A,
  gt7A7A,
  gt8A8A,
  gt9A9A,
  gtAAAA,
  gtBABA,
  gtCACA,
  gtDADA,
  gtEAEA,
  gtFAFA,
};
inline constexpr int GreaseTypeCount = 17;
inline constexpr UInt16 GreaseCodes[GreaseTypeCount] = {
    0x0000, 0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A, 0x5A5A, 0x6A6A, 0x7A7A,
    0x8A8A, 0x9A9A, 0xAAAA, 0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA};
// One of the sixteen GREASE values (gtNone excluded), chosen uniformly.
THxGreaseType RandomGreaseType();

enum THxMaxFragmentLengthType : Byte { mfl_2_9, mfl_2_10, mfl_2_11, mfl_2_12 };

enum THxECPointFormat : Byte {
  ecpfUncompressed,
  ecpfAnsiX962CompressedPrime,
  ecpfAnsiX962CompressedChar2
};
// Bit n stands for THxECPointFormat n.
using THxECPointFormats = Byte;

enum THxPskKeyExchangeMode : Byte { kemPskOnly, kemPskWithECDHE };
// Bit n stands for THxPskKeyExchangeMode n.
using THxPskKeyExchangeModes = Byte;

// A set of key-exchange groups: bit n stands for THxKExNamedGroupType n.
using THxKExNamedGroupTypes = UInt32;
constexpr THxKExNamedGroupTypes GroupBit(THxKExNamedGroupType Group) {
  return THxKExNamedGroupTypes(1u << Group);
}

// ---------------------------------------------------------------------------------------------
// The extension base and its class reference

class TTLSHelloExtension;
class TTLSHelloExtensionClass : public TClass {
 public:
  using TClass::TClass;
  // A new default object of this class.
  std::unique_ptr<TTLSHelloExtension> CreateExtension() const;
};

class TTLSHelloExtension : public TPersistent {
  NY_CLASS_META(TTLSHelloExtension, TPersistent, TTLSHelloExtensionClass)
 public:
  TTLSHelloExtension() = default;
  TTLSHelloExtension(const TTLSHelloExtension&) = delete;
  TTLSHelloExtension& operator=(const TTLSHelloExtension&) = delete;

  // The wire code: the table's for the kind; the unknown and GREASE extensions answer their own.
  virtual UInt16 GetType() const { return ExtensionTypeCodes[GetExtensionType()]; }
  virtual TTLSExtensionType GetExtensionType() const = 0;
  // Appends the body (without type and length) at the message's write position.
  virtual void WriteBody(THandshakeMessage& Message) = 0;
  // Reads the body; the message's readable end is the end of this body. A body that cannot be
  // read raises EHxError seWrongExtensionData, a read past the body seInvalidMessage.
  virtual void ParseBody(THandshakeMessage& Message) = 0;
  // An object of the same class receives nothing (the classes with fields copy them);
  // another destination raises the assignment error.
  void AssignTo(TPersistent* Dest) const override;

  THxSSLConnectionEnd ConnectionEnd = ceClient;
};

// ---------------------------------------------------------------------------------------------
// Extensions without key material

class TTLSUnknownExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSUnknownExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSUnknownExtension() = default;
  UInt16 GetType() const override { return TypeCode; }
  TTLSExtensionType GetExtensionType() const override { return etUnknown; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  UInt16 TypeCode = 0;
  TBytes Data;
};

// renegotiation_info (RFC 5746).
class TTLSRenegotiationIndicationExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSRenegotiationIndicationExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSRenegotiationIndicationExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etRenegotiationIndication; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  void StartRenegotiation() { Renegotiating = true; }
  // Stores the range as the own verify data and forgets the received one.
  void SetClientVerifyData(const TBytes& Bytes, Integer Offset, Integer Count);
  void SetServerVerifyData(const TBytes& Bytes, Integer Offset, Integer Count);
  void ClearVerifyData();
  // Called on the local extension with the peer's parsed one. On the first handshake the
  // peer's renegotiated_connection must be empty (else seInvalidMessage) and secure
  // renegotiation is then on; during a renegotiation it must equal the verify data of the
  // last handshake (seInvalidRenegotiationInfo), and without secure renegotiation the
  // renegotiation is refused (seRenegotiationDenied).
  void Check(const TTLSRenegotiationIndicationExtension& Received);

  bool Renegotiating = false;
  TBytes ClientVerifyData;
  TBytes ServerVerifyData;
  TBytes ReceivedClientVerifyData;
  TBytes ReceivedServerVerifyData;
  bool SecureRenegotiation = false;
};

// server_name (RFC 6066): host names, the last of which the certificate check matches.
class TTLSServerNameExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSServerNameExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSServerNameExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etServerName; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  TStringList HostNames;
};

// max_fragment_length (RFC 6066).
class TTLSMaxFragmentLengthExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSMaxFragmentLengthExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSMaxFragmentLengthExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etMaxFragmentLength; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;
  // 512, 1024, 2048 or 4096; 16384 for a value outside the enumeration.
  Integer GetFragmentLength() const;

  THxMaxFragmentLengthType FragmentLengthType = mfl_2_9;
};

// record_size_limit (RFC 8449).
class TTLSRecordSizeLimitExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSRecordSizeLimitExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSRecordSizeLimitExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etRecordSizeLimit; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;
  // 64 .. 16385, else seWrongExtensionData.
  void SetLimit(Integer Value);

  UInt16 Limit = 16384;
};

// An extension whose body is empty both ways; a non-empty body raises seWrongExtensionData.
class TTLSEmptyExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSEmptyExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  void WriteBody(THandshakeMessage&) override {}
  void ParseBody(THandshakeMessage& Message) override;
};

// extended_master_secret (RFC 7627).
class TTLSExtendedMasterSecretExtension : public TTLSEmptyExtension {
  NY_CLASS_META(TTLSExtendedMasterSecretExtension, TTLSEmptyExtension, TTLSHelloExtensionClass)
 public:
  TTLSExtendedMasterSecretExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etExtendedMasterSecret; }
};

// post_handshake_auth (RFC 8446).
class TTLSPostHandshakeAuthExtension : public TTLSEmptyExtension {
  NY_CLASS_META(TTLSPostHandshakeAuthExtension, TTLSEmptyExtension, TTLSHelloExtensionClass)
 public:
  TTLSPostHandshakeAuthExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etPostHandshakeAuth; }
};

// session_ticket (RFC 5077): the body is the ticket; empty asks for a new one.
class TTLSSessionTicketExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSSessionTicketExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSSessionTicketExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etSessionTicket; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  TBytes Ticket;
};

// status_request (RFC 6066). No default extension list carries it: the handshake does not
// read a CertificateStatus message, so offering it would break a handshake with a server that
// staples a response. A client writes an OCSP request with no responder ids and no
// extensions; a server's acknowledgement is an empty body.
class TTLSCertificateStatusRequestExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSCertificateStatusRequestExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSCertificateStatusRequestExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etCertificateStatusRequest; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
};

// An extension whose body is written empty and skipped whole when read.
class TTLSSkippedBodyExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSSkippedBodyExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  void WriteBody(THandshakeMessage&) override {}
  void ParseBody(THandshakeMessage& Message) override { Message.Skip(Message.RestCount()); }
};

// signed_certificate_timestamp (RFC 6962).
class TTLSSignedCertificateTimestampExtension : public TTLSSkippedBodyExtension {
  NY_CLASS_META(TTLSSignedCertificateTimestampExtension, TTLSSkippedBodyExtension,
                TTLSHelloExtensionClass)
 public:
  TTLSSignedCertificateTimestampExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etSignedCertificateTimestamp; }
};

class TTLSChannelIdExtension : public TTLSSkippedBodyExtension {
  NY_CLASS_META(TTLSChannelIdExtension, TTLSSkippedBodyExtension, TTLSHelloExtensionClass)
 public:
  TTLSChannelIdExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etTLSChannelId; }
};

// application_layer_protocol_negotiation (RFC 7301).
class TTLSApplicationLayerProtocolNegotiationExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSApplicationLayerProtocolNegotiationExtension, TTLSHelloExtension,
                TTLSHelloExtensionClass)
 public:
  TTLSApplicationLayerProtocolNegotiationExtension() = default;
  TTLSExtensionType GetExtensionType() const override {
    return etApplicationLayerProtocolNegotiation;
  }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  TStringList Protocols;
};

// signature_algorithms (RFC 8446).
class TTLSSignatureAlgorithmsExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSSignatureAlgorithmsExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSSignatureAlgorithmsExtension() = default;
  // The fifteen schemes in the order a client offers them.
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();

  TTLSExtensionType GetExtensionType() const override { return etSignatureAlgorithms; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  // The index of the added scheme; a scheme already listed raises seDuplicateKExNamedGroup.
  int Add(THxSSLSignatureScheme Scheme);
  // The first scheme (enumeration order) of that hash and key algorithm, else
  // seInvalidSignatureSchemeAlgorithm.
  int AddByAlgorithms(THxHashAlgorithm Hash, THxAsymmetricAlgorithm Key);
  void Clear() { Count = 0; }
  // A bad index raises Exception "List index out of bounds (%d)".
  THxSSLSignatureScheme GetSchemes(int Index) const;

  THxSSLSignatureScheme Schemes[SSLSignatureSchemeCount] = {};
  int Count = 0;
};

// signature_algorithms_cert (RFC 8446): the same body under its own code.
class TTLSSignatureAlgorithmsCertExtension : public TTLSSignatureAlgorithmsExtension {
  NY_CLASS_META(TTLSSignatureAlgorithmsCertExtension, TTLSSignatureAlgorithmsExtension,
                TTLSHelloExtensionClass)
 public:
  TTLSSignatureAlgorithmsCertExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etSignatureAlgorithmsCert; }
};

// ec_point_formats (RFC 8422): only uncompressed points are ever written.
class TTLSEllipticCurvePointFormatsExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSEllipticCurvePointFormatsExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSEllipticCurvePointFormatsExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etEllipticCurvePointFormats; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  THxECPointFormats PointFormats = 1u << ecpfUncompressed;
};

// padding (RFC 7685); the list adds it itself.
class TTLSClientHelloPaddingExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSClientHelloPaddingExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSClientHelloPaddingExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etClientHelloPadding; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  Integer PaddingLength = 0;
};

// A GREASE extension (RFC 8701) with an empty body under a GREASE code of its own choosing.
class TTLSGreaseExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSGreaseExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSGreaseExtension();
  UInt16 GetType() const override { return GreaseCode; }
  TTLSExtensionType GetExtensionType() const override { return etGrease; }
  void WriteBody(THandshakeMessage&) override {}
  // A body of 0 or 1 bytes is skipped; longer raises seWrongExtensionData.
  void ParseBody(THandshakeMessage& Message) override;
  // Nothing of its own is copied: a copy keeps the code it picked.

  UInt16 GreaseCode;
};

// early_data (RFC 8446).
class TTLSEarlyDataExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSEarlyDataExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSEarlyDataExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etEarlyData; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  UInt32 MaxEarlyDataSize = 0;
};

// cookie (RFC 8446).
class TTLSCookieExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSCookieExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSCookieExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etCookie; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  TBytes Cookie;
};

// ---------------------------------------------------------------------------------------------
// Key exchange, versions and pre-shared keys

// supported_groups (RFC 8446, RFC 7919).
class TTLSSupportedGroupsExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSSupportedGroupsExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSSupportedGroupsExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etSupportedGroups; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  // A group already listed raises seDuplicateKExNamedGroup.
  void AddGroup(THxKExNamedGroupType Group);
  void AddFiniteFieldGroup(THxFiniteFieldGroupType Group);
  void AddCurve(THxECName Curve);
  bool HasGroup(THxKExNamedGroupType Group) const;
  // Also forgets the GREASE value.
  void Clear();
  // A bad index raises Exception "List index out of bounds (%d)".
  THxKExNamedGroupType GetGroups(int Index) const;

  THxKExNamedGroupType Groups[KExNamedGroupCount] = {};
  int Count = 0;
  THxGreaseType GreaseType = gtNone;
};

// One key_share entry. The own key pair of a curve group, or the own exponent and public value
// of a finite-field group; a parsed entry holds the peer's point or public value instead, and
// parsing makes no key of its own on either side.
struct THxKeyShareEntry {
  THxKExNamedGroupType Group = kex_x25519;
  std::unique_ptr<THxKey> Key;
  std::unique_ptr<THxCustomECPoint> PeerPoint;
  TBigIntegerPtr DHPrivate;  // secret: wiped when freed
  TBigIntegerPtr DHPublic;
};

// key_share (RFC 8446).
class TTLSKeyShareExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSKeyShareExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSKeyShareExtension() = default;
  ~TTLSKeyShareExtension() override;
  TTLSExtensionType GetExtensionType() const override { return etKeyShare; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  // Copies the GREASE value and the entries' groups, not their keys or values.
  void AssignTo(TPersistent* Dest) const override;

  // Each adds an entry with a fresh own key pair; a group already listed raises
  // seDuplicateKExNamedGroup.
  void AddCurve(THxECName Curve);
  void AddFiniteFieldGroup(THxFiniteFieldGroupType Group);
  void AddGroup(THxKExNamedGroupType Group);
  // Frees every entry and forgets the GREASE value.
  void Clear();
  int GetCount() const { return static_cast<int>(entries_.size()); }
  // Bad indexes raise Exception "List index out of bounds (%d)".
  const THxKeyShareEntry& GetEntry(int Index) const;
  THxKExNamedGroupType GetGroups(int Index) const { return GetEntry(Index).Group; }
  const THxKey* GetKeys(int Index) const { return GetEntry(Index).Key.get(); }
  const THxCustomECPoint* GetPeerPoints(int Index) const { return GetEntry(Index).PeerPoint.get(); }
  const TBigInteger* GetDHPrivates(int Index) const { return GetEntry(Index).DHPrivate.get(); }
  const TBigInteger* GetDHPublics(int Index) const { return GetEntry(Index).DHPublic.get(); }

  bool SelectedGroupOnly = false;
  THxGreaseType GreaseType = gtNone;

 private:
  bool HasGroup(THxKExNamedGroupType Group) const;
  THxKeyShareEntry& NewEntry(THxKExNamedGroupType Group);
  // The client's read of a ServerHello or HelloRetryRequest body.
  void ParseServerShare(THandshakeMessage& Message);
  // The key_exchange bytes of an entry, making its own key first when it has none.
  TBytes EntryValue(THxKeyShareEntry& Entry);

  std::vector<THxKeyShareEntry> entries_;
};

// psk_key_exchange_modes (RFC 8446).
class TTLSPskKeyExchangeModesExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSPskKeyExchangeModesExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSPskKeyExchangeModesExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etPskKeyExchangeModes; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  THxPskKeyExchangeModes Modes = (1u << kemPskOnly) | (1u << kemPskWithECDHE);
};

// pre_shared_key (RFC 8446). A client writes each ticket with its obfuscated age and leaves
// room for its binder, which the key schedule fills in; a server reads the identities with
// their obfuscated ages (into Lifetime) and binders.
class TTLSPreSharedKeyExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSPreSharedKeyExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSPreSharedKeyExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etPreSharedKey; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  int IdentityCount() const { return Identities.Count(); }
  // Adds a copy made through the ticket's own class.
  void AddIdentity(const THxNewSessionTicket& Ticket);
  void ClearIdentities() { Identities.Clear(); }
  THxNewSessionTicket* GetIdentities(int Index) const { return Identities.Items(Index); }
  const TBytes& GetIdentityBytes(int Index) const { return Identities.Items(Index)->Ticket; }

  THxNewSessionTicketList Identities;
  UInt16 SelectedIdentity = 0;
  THxHashAlgorithm BinderHashAlgorithm = haSHA2_256;
};

// supported_versions (RFC 8446).
class TTLSSupportedVersionsExtension : public TTLSHelloExtension {
  NY_CLASS_META(TTLSSupportedVersionsExtension, TTLSHelloExtension, TTLSHelloExtensionClass)
 public:
  TTLSSupportedVersionsExtension() = default;
  TTLSExtensionType GetExtensionType() const override { return etSupportedVersions; }
  void WriteBody(THandshakeMessage& Message) override;
  void ParseBody(THandshakeMessage& Message) override;
  void AssignTo(TPersistent* Dest) const override;

  THxSSLProtocol SelectedVersion = spSsl3;
  THxSSLProtocols Versions = 0;
};

// ---------------------------------------------------------------------------------------------
// The list

class TTLSHelloExtensions : public TPersistent {
  NY_CLASS(TTLSHelloExtensions, TPersistent)
 public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions&) = delete;
  TTLSHelloExtensions& operator=(const TTLSHelloExtensions&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // A bad index raises EListError.
  TTLSHelloExtension* Items(int Index) const;
  // Appends and answers the index. A second extension of a kind (of an unknown code) raises
  // seExtensionClassDuplicated naming the new one's class; a second GREASE extension is
  // dropped (freed) and -1 answered.
  int Add(std::unique_ptr<TTLSHelloExtension> Extension);
  // The first extension of the class or of a class derived from it; null when none.
  TTLSHelloExtension* Find(const TTLSHelloExtensionClass* ExtensionClass) const;
  template <class T>
  T* Find() const {
    return static_cast<T*>(Find(T::StaticClass()));
  }
  TTLSHelloExtension* FindOrAdd(const TTLSHelloExtensionClass* ExtensionClass);
  template <class T>
  T* FindOrAdd() {
    return static_cast<T*>(FindOrAdd(T::StaticClass()));
  }
  // Frees the extension Find finds; nothing when none.
  void Remove(const TTLSHelloExtensionClass* ExtensionClass);
  void Clear() { items_.clear(); }
  // Replaces the content with copies made through each source extension's own class.
  void Assign(const TPersistent* Source) override;

  // Writes the extensions block at the message's write position (nothing for an empty list):
  // a GREASE extension first, pre_shared_key last, a ClientHello without pre_shared_key padded
  // to 512 bytes; with TLS 1.3 a ServerHello carries only supported_versions, pre_shared_key,
  // cookie and key_share, and EncryptedExtensions everything else.
  void Encode(THandshakeMessage& Message, THxSSLConnectionEnd End, THxSSLProtocol Protocol);
  // Reads an extensions block at the message's read position (none when nothing is left) and
  // adds its extensions; the list is not cleared first. An extension running past the block
  // or the message raises seInvalidMessage; reading goes on after each body whatever its
  // parser consumed.
  void Parse(THandshakeMessage& Message, THxSSLConnectionEnd End);

  // The class of a received code: the kind table, then the GREASE values, else unknown.
  static const TTLSHelloExtensionClass* GetExtensionClass(UInt16 Code);

 private:
  std::vector<std::unique_ptr<TTLSHelloExtension>> items_;
};

// ---------------------------------------------------------------------------------------------
// Session tickets with the extensions of their NewSessionTicket message

class THxNewSessionTicketExt : public THxNewSessionTicket {
  NY_CLASS_META(THxNewSessionTicketExt, THxNewSessionTicket, THxNewSessionTicketClass)
 public:
  THxNewSessionTicketExt() = default;
  // Also copies the extensions when the destination is of this class.
  void AssignTo(TPersistent* Dest) const override;

  TTLSHelloExtensions Extensions;  // owned
};

// ---------------------------------------------------------------------------------------------
// Default offers and Diffie-Hellman value checks

// The versions a connection enables unless its owner lists others: TLS 1.2 and 1.3 (RFC 8996).
inline constexpr THxSSLProtocols DefaultProtocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
// The suites offered unless the owner lists others, in order of preference: AEAD first, no
// 64-bit block cipher, no RC4, DES, MD5 or anonymous suite.
const THxSSLCipherAlgorithmArray& DefaultCipherSuites();
// The groups a client offers unless the owner lists others, in order; the finite-field groups
// only with TLS 1.3. No binary curve and no secp256k1.
inline constexpr THxKExNamedGroupType DefaultCurveGroups[] = {kex_x25519, kex_secp384r1,
                                                              kex_secp256r1, kex_secp521r1};
inline constexpr THxKExNamedGroupType DefaultFiniteFieldGroups[] = {
    kex_ffDHE2048, kex_ffDHE3072, kex_ffDHE4096, kex_ffDHE6144, kex_ffDHE8192};
// The groups a server accepts unless its owner lists others.
inline constexpr THxKExNamedGroupTypes DefaultServerGroups =
    GroupBit(kex_x25519) | GroupBit(kex_secp256r1) | GroupBit(kex_secp384r1) |
    GroupBit(kex_secp521r1) | GroupBit(kex_ffDHE2048) | GroupBit(kex_ffDHE3072) |
    GroupBit(kex_ffDHE4096) | GroupBit(kex_ffDHE6144) | GroupBit(kex_ffDHE8192);
// The least Diffie-Hellman prime a client accepts, in bits.
inline constexpr Integer DefaultMinDHEKeyLength = 2048;
// The least RSA or DSA key in a peer's certificate chain, in bits; with the options'
// IgnoreServerCertificateInsecurity, LeastPeerKeyLength.
inline constexpr Integer MinPeerKeyLength = 2048;
inline constexpr Integer LeastPeerKeyLength = 1024;

// A peer's Diffie-Hellman public value must lie in 2 .. P - 2 (RFC 7919 5.1): 0, 1 and P - 1
// lie in subgroups of order 1 or 2. Raises EHxError seWrongExtensionData otherwise.
void CheckDHPublicValue(const TBigInteger& P, const TBigInteger& Y);
// A server's DHE prime must have at least MinBits bits (the prime's own bit length, not its
// byte count), else EHxError seErrorDiffieHelmanKeyLength whose message gives MinBits.
void CheckDHPrimeLength(const TBigInteger& P, Integer MinBits);

// ---------------------------------------------------------------------------------------------
// The settings of one connection

using THxAfterClientHelloMessageEvent = std::function<void(TObject* Sender, bool& Cancel)>;
// Fills Ticket (opaque bytes, lifetime, age add) for the session, instead of the built-in
// sealing.
using THxCreateNewSessionTicketEvent =
    std::function<void(TObject* Service, THxSSLSessionInfo& Session, THxNewSessionTicket& Ticket)>;
// Opens a received ticket into Session instead of the built-in opening; Success tells whether
// the ticket is accepted.
using THxDecodeTicketEvent = std::function<void(TObject* Service, THxNewSessionTicket& Ticket,
                                                THxSSLSessionInfo& Session, bool& Success)>;
// Supplies the key name and the key that seal new tickets.
using THxGetTicketNameAndPasswordEvent = std::function<void(TBytes& KeyName, TBytes& Key)>;
// Supplies the key of a received ticket (its first bytes are the key name); empty when unknown.
using THxGetPasswordByTicketNameEvent =
    std::function<void(const THxNewSessionTicket& Ticket, TBytes& Key)>;

class THxSecurityOptions : public TPersistent {
  NY_CLASS(THxSecurityOptions, TPersistent)
 public:
  THxSecurityOptions();
  // A security-options destination receives every field: the suite array and the server name
  // as copies, the lists, session, certificate, storage, names and events as the same
  // references.
  void AssignTo(TPersistent* Dest) const override;
  // Stores a copy.
  void SetCipherSuites(const THxSSLCipherAlgorithmArray& Value) { CipherSuites = Value; }

  // Offered or accepted suites in order of preference.
  THxSSLCipherAlgorithmArray CipherSuites;
  THxCompression Compression = csNone;
  THxSSLProtocols Protocols = DefaultProtocols;
  // The role of this side: a client checks the server's certificate for server
  // authentication and the host name, a server checks a client's for client authentication.
  THxSSLConnectionEnd ConnectionEnd = ceClient;
  // Supplies the local certificates when the peer asks for them (a server needs it).
  THxOnCertificateRequest OnCertificateRequest;
  // Called with the peer's certificate, the chain and the check's status after the chain check.
  THxRemoteCertificateValidationEvent OnRemoteCertificateValidation;
  // Fetches a revocation list during the chain check; none: revocation is not checked.
  THxObtainCRLEvent OnObtainCRL;
  // When set, decides whether the peer's certificate is checked at all.
  THxOnNeedVerifyCertificate OnNeedVerifyCertificate;
  // An explicitly trusted issuer (not owned); it anchors the chain when it is self-signed.
  THxCertificate* CACertificate = nullptr;
  // A storage searched for issuers (not owned); its self-signed certificates anchor chains.
  THxStorage* TrustedStorage = nullptr;
  // Relaxations of the chain check, each off unless the owner asks for it.
  bool IgnoreServerCertificateConstraints = false;
  // Also lowers the least RSA or DSA key of the chain to LeastPeerKeyLength bits.
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  // A peer whose chain is its one self-signed certificate is accepted.
  bool TrustSelfSignedCertificate = false;
  // The peer's certificate is accepted without a check.
  bool TrustServerCertificate = false;
  // The host name the server's certificate must match: the name of the server_name extension,
  // else the host the connection was made to.
  AnsiString ServerName;
  // The received certificates are put into issuer order before the check.
  bool SortCertificateChain = false;
  // No empty application-data record before CBC data.
  bool DisableInsertEmptyFragment = false;
  // The transport stays open after a received close_notify.
  bool DisableCloseSocketOnShutdownAlert = false;
  // Destroying the controller does not disconnect.
  bool KeepConnectionOnDestroy = false;
  // Reads wait on the receive buffer with the time-out.
  bool AsyncReading = false;
  // The socket controller reads in the background.
  bool BackgroundReading = false;
  // The least Diffie-Hellman prime a client accepts, in bits.
  Integer MinDHEKeyLength = DefaultMinDHEKeyLength;
  // A client also renegotiates (TLS 1.3: updates its keys) when one key has protected too many
  // records; a server always does.
  bool UseClientInitiatedRenegotiation = false;
  // Read and handshake time-out in milliseconds.
  Integer Timeout = 0;
  THxExtendedMasterSecretMode ExtendedMasterSecretMode = emsmAllow;
  // Written by a client, filled by a server (not owned).
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  // Written by a server, filled by a client (not owned).
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  // The session to resume (not owned).
  THxSSLSessionInfo* SessionInfo = nullptr;
  // A server answers a ClientHello after a completed handshake; otherwise it ignores it.
  bool AllowClientRenegotiation = false;
  // A server's own record_size_limit; 0 sends none.
  Integer RecordSizeLimit = 0;
  // CA names a server puts into its CertificateRequest (not owned).
  THxDistinguishedNameList* CertificateRequestNames = nullptr;
  bool RequestClientCertificate = false;
  // Seconds; the handshake lowers values above 604800 to 604800.
  Integer TicketLifetime = 600;
  // NewSessionTicket messages a server sends.
  Integer TicketCount = 0;
  THxKExNamedGroupTypes ServerGroups = DefaultServerGroups;
  THxAfterClientHelloMessageEvent AfterClientHelloMessage;
  THxCreateNewSessionTicketEvent OnCreateNewSessionTicket;
  THxDecodeTicketEvent OnDecodeTicket;
  THxGetTicketNameAndPasswordEvent OnGetTicketNameAndPassword;
  THxGetPasswordByTicketNameEvent OnGetPasswordByTicketName;
};
