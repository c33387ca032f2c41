/*
 * Supplies the TLS engine's shared conversions and state: mappings between wire codes and enum
 * values, protocol choice, cipher suite lists, tickets, session data, asynchronous results and
 * finite-field primes. The helper classes are lookups that keep no state of their own. A session
 * holds a master secret and a ticket list, and the secret is wiped when it is replaced, cleared or
 * destroyed. An asynchronous result becomes completed once under stateLock_, runs its callback
 * with the outside lock released and then signals waiters. The group values sit in one
 * function-local static, built at load or, if that failed, at first use.
 */
#include "security/tls/HxSSLTypes.h"

#include <algorithm>

#include "crypto/NyCryptoUtils.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxCertificate.h"

// The two sentinels differ in their last byte alone, so a comparison has to cover all 8 bytes.
// They are plain arrays without a terminator and must not be handled as C strings.
const Byte DowngradeTls12Sentinel[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01};
const Byte DowngradeTls11Sentinel[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00};
// In TLS 1.3 a HelloRetryRequest has the form of a ServerHello and is told apart by this fixed
// random, so all 32 bytes have to match.
const Byte HelloRetryRequestRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

namespace {

// The arguments are, in order, the function name, the parameter name and the offending value as
// text.
inline constexpr const char* SInternalErrorInvalid = "Internal error in %s.\r\nInvalid %s: %s";

// RFC 7919, ffdhe2048
constexpr const char* kFFDHE2048 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";
// RFC 7919, ffdhe3072
constexpr const char* kFFDHE3072 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B66C62E37FFFFFFFFFFFFFFFF";
// RFC 7919, ffdhe4096
constexpr const char* kFFDHE4096 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E655F6AFFFFFFFFFFFFFFFF";
// RFC 7919, ffdhe6144
constexpr const char* kFFDHE6144 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CD0E40E65FFFFFFFFFFFFFFFF";
// RFC 7919, ffdhe8192
constexpr const char* kFFDHE8192 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CCFF46AAA36AD004CF600C838"
    "1E425A31D951AE64FDB23FCEC9509D43687FEB69EDD1CC5E0B8CC3BDF64B10EF"
    "86B63142A3AB8829555B2F747C932665CB2C0F1CC01BD70229388839D2AF05E4"
    "54504AC78B7582822846C0BA35C35F5C59160CC046FD8251541FC68C9C86B022"
    "BB7099876A460E7451A8A93109703FEE1C217E6C3826E52C51AA691E0E423CFC"
    "99E9E31650C1217B624816CDAD9A95F9D5B8019488D9C0A0A1FE3075A577E231"
    "83F81D4A3F2FA4571EFC8CE0BA8A4FE8B6855DFE72B0A66EDED2FBABFBE58A30"
    "FAFABE1C5D71A87E2F741EF8C1FE86FEA6BBFDE530677F0D97D11D49F7A8443D"
    "0822E506A9F4614E011E2A94838FF88CD68C8BB7C5C6424CFFFFFFFFFFFFFFFF";

// FFDHE_PRIME uses its enum argument as an index into the primes built from this list, so the
// order here must follow THxFiniteFieldGroupType.
const char* const kFFDHEPrimeTexts[FiniteFieldGroupCount] = {kFFDHE2048, kFFDHE3072, kFFDHE4096,
                                                             kFFDHE6144, kFFDHE8192};

// The generator and the primes, built once (thread-safe) and freed when the library unloads.
struct TFFDHEGroups {
  // If a conversion raises, the values built so far are freed by their unique_ptr members and no
  // half-filled object remains.
  TFFDHEGroups() {
    Generator = TBigInteger::CreateInt(2);
    for (int i = 0; i < FiniteFieldGroupCount; ++i)
      Primes[i] = TBigInteger::CreateFromText(kFFDHEPrimeTexts[i], 16);
  }
  std::unique_ptr<TBigInteger> Generator;
  std::unique_ptr<TBigInteger> Primes[FiniteFieldGroupCount];
};

const TFFDHEGroups& Groups() {
  // When the constructor raises, the static counts as not initialized and the next call runs it
  // again. This is what lets the load-time attempt fail quietly and still be repeated later.
  static const TFFDHEGroups groups;
  return groups;
}

// Builds the group values when the library is loaded. A failure must not end the process: the
// first use then tries again and raises.
struct TFFDHEModule {
  TFFDHEModule() {
    try {
      // Called for the construction alone; an exception leaving the constructor of a
      // namespace-scope object would terminate the process.
      Groups();
    } catch (...) {
      // Met again at the first use, which raises it.
    }
  }
} theModule;

// 256-entry inverse of HandshakeTypeCodes.
struct THandshakeTypeTable {
  THxHandshakeType Types[256];
  constexpr THandshakeTypeTable() : Types() {
    // The fill comes first so that a code without an entry in HandshakeTypeCodes reads back as
    // htNothing.
    for (auto& t : Types) t = htNothing;
    // The bound includes htNothing, so its own code is entered as well. Should two types share a
    // code, the later one wins.
    for (int i = 0; i <= htNothing; ++i) Types[HandshakeTypeCodes[i]] = THxHandshakeType(i);
  }
};
// Being constexpr, the table is computed at compile time and can be read during static
// initialization without regard to order.
constexpr THandshakeTypeTable kHandshakeTypes;

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxSSLVersionHelper

NY_CLASS_IMPL(THxSSLVersionHelper, TObject)

THxSSLVersionRec THxSSLVersionHelper::GetWireVersion(THxSSLProtocol Protocol) {
  switch (Protocol) {
    case spSsl3:
      return {3, 0};
    case spTls1:
      return {3, 1};
    case spTls11:
      return {3, 2};
    // TLS 1.2 and TLS 1.3 both end here: TLS 1.3 keeps 3,3 in the old version fields and
    // negotiates its real version in an extension.
    default:
      return {3, 3};
  }
}

THxSSLProtocol THxSSLVersionHelper::GetProtocolByVersion(THxSSLVersionRec Version) {
  // Folds the pair into one number: {3, 1} gives 31 and {3, 3} gives 33. Values above 32,
  // including 34 for {3, 4}, all yield spTls12, so this mapping does not report TLS 1.3.
  const int v = Version.Major * 10 + Version.Minor;
  if (v > 32) return spTls12;
  if (v == 32) return spTls11;
  if (v == 31) return spTls1;
  return spSsl3;
}

// Walks the enum upwards, which relies on the protocols being numbered consecutively from oldest
// to newest. An empty set gives spSsl3, the same answer as a set holding just that protocol.
THxSSLProtocol THxSSLVersionHelper::GetLowestProtocol(THxSSLProtocols Protocols) {
  for (int p = spSsl3; p <= spTls13; ++p)
    if (Protocols & ProtocolBit(THxSSLProtocol(p))) return THxSSLProtocol(p);
  return spSsl3;
}

THxSSLProtocol THxSSLVersionHelper::GetHighestProtocol(THxSSLProtocols Protocols) {
  // The loop can stop at spTls1 because the fallback returns spSsl3 whether or not its bit is set.
  for (int p = spTls13; p >= spTls1; --p)
    if (Protocols & ProtocolBit(THxSSLProtocol(p))) return THxSSLProtocol(p);
  return spSsl3;
}

// Finds the newest enabled protocol that is not above Offered: with spTls1 and spTls12 enabled and
// spTls11 offered, the result is spTls1. When nothing fits, it returns false and leaves Protocol
// untouched.
bool THxSSLVersionHelper::TryGetProtocol(THxSSLProtocols Protocols, THxSSLProtocol Offered,
                                         THxSSLProtocol& Protocol) {
  // An Offered value beyond the known enum range is treated as the oldest protocol, which keeps
  // the bit test below within known protocols.
  const int top = Offered <= spTls13 ? int(Offered) : int(spSsl3);
  for (int p = top; p >= spSsl3; --p)
    if (Protocols & ProtocolBit(THxSSLProtocol(p))) {
      Protocol = THxSSLProtocol(p);
      return true;
    }
  return false;
}

THxSSLProtocol THxSSLVersionHelper::GetProtocol(THxSSLProtocols Protocols, THxSSLProtocol Offered) {
  THxSSLProtocol result;
  // The exception also guards the uninitialized result, which is set just when TryGetProtocol
  // returns true.
  if (!TryGetProtocol(Protocols, Offered, result)) throw EHxError(seNotAgreeOnProtocol);
  return result;
}

// ---------------------------------------------------------------------------------------------
// THxCompressionHelper

NY_CLASS_IMPL(THxCompressionHelper, TObject)

THxCompression THxCompressionHelper::GetCompression(Byte Code) {
  switch (Code) {
    case 0:
      return csNone;
    case 1:
      return csRequired;
    default:
      throw EHxError(seInvalidCompressionAlgorithm);
  }
}

TBytes THxCompressionHelper::GetCompressionMethods(THxCompression Compression) {
  // Code 1 can be decoded by GetCompression, but requiring compression is refused here; other
  // settings produce the one-entry list holding code 0.
  if (Compression == csRequired) throw EHxError(seCompressionNotSupported);
  return TBytes{0};
}

// ---------------------------------------------------------------------------------------------
// THxLayersHelper

NY_CLASS_IMPL(THxLayersHelper, TObject)

THxContentType THxLayersHelper::GetContentType(Byte Code) {
  // Codes 20 to 24 become enum values 0 to 4, so 22 gives 2. The subtraction depends on the
  // content types being numbered from 0 in wire order.
  if (Code >= 20 && Code <= 24) return THxContentType(Code - 20);
  return ctUnknown;
}

THxHandshakeType THxLayersHelper::GetHandshakeType(Byte Code) {
  // A Byte cannot exceed 255 and the table has 256 entries, so no range check is needed.
  return kHandshakeTypes.Types[Code];
}

Byte THxLayersHelper::GetContentTypeCode(THxContentType Value) {
  // ctUnknown has no wire code and is rejected, unlike htNothing in GetHandshakeTypeCode, which
  // does have an entry in its table.
  if (Value >= ctUnknown) throw EHxError(seInvalidInputArgs);
  return ContentTypeCodes[Value];
}

Byte THxLayersHelper::GetHandshakeTypeCode(THxHandshakeType Value) {
  if (Value > htNothing) throw EHxError(seInvalidInputArgs);
  return HandshakeTypeCodes[Value];
}

Byte THxLayersHelper::GetAlertDescriptionCode(THxAlertDescription Value) {
  if (Value >= AlertDescriptionCount) throw EHxError(seInvalidInputArgs);
  return AlertDescriptionCodes[Value];
}

// ---------------------------------------------------------------------------------------------
// THxSSLCipherSuiteItem, THxSSLCipherSuites

NY_CLASS_IMPL(THxSSLCipherSuiteItem, THxCollectionItem)

void THxSSLCipherSuiteItem::AssignTo(TPersistent* Dest) const {
  // A destination of another class goes to the base implementation instead.
  if (auto* item = dynamic_cast<THxSSLCipherSuiteItem*>(Dest)) {
    item->CipherAlgorithm = CipherAlgorithm;
    return;
  }
  THxCollectionItem::AssignTo(Dest);
}

AnsiString THxSSLCipherSuiteItem::GetAsString() const {
  return TCipherSuites::GetCipherSuiteName(CipherAlgorithm);
}

void THxSSLCipherSuiteItem::SetAsString(std::string_view Value) {
  // The name is parsed before Changed is called, so a parser exception leaves the old algorithm in
  // place and sends no notification.
  CipherAlgorithm = TCipherSuites::ParseCipherSuiteName(Trim(Value));
  Changed(false);
}

NY_CLASS_IMPL(THxSSLCipherSuites, THxCollection)

THxSSLCipherSuites::THxSSLCipherSuites(TPersistent* Owner)
    : THxCollection(Owner, THxSSLCipherSuiteItem::StaticClass()) {}

// Returns a separate array in collection order; later edits of the collection do not reach it.
THxSSLCipherAlgorithmArray THxSSLCipherSuites::GetCipherAlgorithms() const {
  THxSSLCipherAlgorithmArray result;
  result.reserve(size_t(Count()));
  for (int i = 0; i < Count(); ++i) result.push_back(Items(i)->CipherAlgorithm);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Tickets

std::unique_ptr<THxNewSessionTicket> THxNewSessionTicketClass::CreateTicket() const {
  // The new object is owned from the start, so it is freed if it turns out not to be a ticket.
  std::unique_ptr<TObject> obj(Create());
  auto* ticket = dynamic_cast<THxNewSessionTicket*>(obj.get());
  if (!ticket) throw EHxError(seInvalidObjectClass);
  // Ownership passes to the returned pointer; without the release both pointers would delete the
  // ticket.
  obj.release();
  return std::unique_ptr<THxNewSessionTicket>(ticket);
}

NY_CLASS_IMPL(THxNewSessionTicket, TPersistent)

void THxNewSessionTicket::AssignTo(TPersistent* Dest) const {
  if (auto* t = dynamic_cast<THxNewSessionTicket*>(Dest)) {
    t->CreationTime = CreationTime;
    t->Lifetime = Lifetime;
    t->AgeAdd = AgeAdd;
    t->Nonce = Nonce;
    t->Ticket = Ticket;
    t->Binder = Binder;
    return;
  }
  TPersistent::AssignTo(Dest);
}

NY_CLASS_IMPL(THxNewSessionTicketList, TObject)

THxNewSessionTicket* THxNewSessionTicketList::Items(int Index) const {
  // The list keeps ownership of the returned ticket. The pointer survives an Add, since the vector
  // moves its unique_ptr elements and not the tickets, but not the ticket's deletion.
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, {Index}));
  return items_[size_t(Index)].get();
}

int THxNewSessionTicketList::Add(std::unique_ptr<THxNewSessionTicket> Ticket) {
  // Refusing null keeps the list free of empty entries, which Assign relies on when it
  // dereferences each source ticket.
  if (!Ticket) throw EHxError(seInvalidInputArgs);
  items_.push_back(std::move(Ticket));
  return Count() - 1;
}

void THxNewSessionTicketList::Delete(int Index) {
  // Called for its range check: a bad Index raises EListError before erase could act on an invalid
  // iterator.
  Items(Index);
  items_.erase(items_.begin() + Index);
}

void THxNewSessionTicketList::Assign(const THxNewSessionTicketList& Source) {
  if (&Source == this) return;
  // The copies are collected aside and swapped in at the end, so an exception midway leaves the
  // present tickets as they were.
  std::vector<std::unique_ptr<THxNewSessionTicket>> copies;
  copies.reserve(Source.items_.size());
  for (const auto& t : Source.items_) {
    // Creating through the source ticket's own metaclass keeps a derived ticket class in the copy.
    auto copy = t->Meta()->CreateTicket();
    copy->Assign(t.get());
    copies.push_back(std::move(copy));
  }
  items_ = std::move(copies);
}

// ---------------------------------------------------------------------------------------------
// THxSSLSessionInfo

NY_CLASS_IMPL(THxSSLSessionInfo, TPersistent)

namespace {
void Wipe(TBytes& b) {
  // Wiping has to precede clear, which sets the size to zero without erasing the bytes in memory.
  WipeBytes(b);
  b.clear();
}
}  // namespace

THxSSLSessionInfo::~THxSSLSessionInfo() {
  Wipe(masterSecret_);
}

void THxSSLSessionInfo::SetEnabled(bool Value) {
  Enabled = Value;
  // Disabling also discards the secret and the tickets; enabling again does not bring them back.
  if (!Value) Clear();
}

// Drops the secret material and the tickets but leaves Enabled, SessionID, Protocol,
// CipherAlgorithm and PeerCertificate as they are.
void THxSSLSessionInfo::Clear() {
  Wipe(masterSecret_);
  ExtendedMasterSecret = false;
  Tickets.Clear();
}

void THxSSLSessionInfo::SetMasterSecret(const TBytes& Bytes) {
  // Given its own array, the wipe below would destroy the value about to be copied.
  if (&Bytes == &masterSecret_) return;
  // The old secret is wiped first because the assignment may reallocate and release the former
  // storage with its contents intact.
  Wipe(masterSecret_);
  masterSecret_ = Bytes;
}

void THxSSLSessionInfo::AssignTo(TPersistent* Dest) const {
  auto* d = dynamic_cast<THxSSLSessionInfo*>(Dest);
  if (!d) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (d == this) return;
  // Tickets are copied first: if that raises, no field of the destination has changed yet.
  d->Tickets.Assign(Tickets);
  // The field is set directly, since SetEnabled with false would clear the tickets just copied.
  d->Enabled = Enabled;
  d->CipherAlgorithm = CipherAlgorithm;
  d->Compression = Compression;
  d->Protocol = Protocol;
  d->PeerCertificate = PeerCertificate;
  d->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  d->SessionID = SessionID;
  // Going through the setter wipes the destination's previous secret.
  d->SetMasterSecret(masterSecret_);
  d->ExtendedMasterSecret = ExtendedMasterSecret;
  d->TicketNonce = TicketNonce;
  d->TicketCounter = TicketCounter;
}

// ---------------------------------------------------------------------------------------------
// THxAsyncResult

NY_CLASS_IMPL(THxAsyncResult, TObject)

THxAsyncResult::THxAsyncResult(THxAsyncCallback Callback, TObject* AsyncState,
                               TCriticalSection* Lock)
    : callback_(std::move(Callback)), asyncState_(AsyncState), lock_(Lock) {}

THxAsyncResult::~THxAsyncResult() = default;

// The first call decides the outcome; a later one returns at once and its Error is discarded. A
// caller that supplied a lock must hold it on entry and holds it again on return, also when the
// callback raises.
void THxAsyncResult::SetCompleted(std::unique_ptr<Exception> Error) {
  {
    std::lock_guard<TCriticalSection> guard(stateLock_);
    if (isCompleted_) return;
    // The error and the flag change under one lock, so a thread that sees the result completed
    // also finds its error.
    error_ = std::move(Error);
    isCompleted_ = true;
  }
  // Waiters are released even when the callback raises.
  auto signal = [this] {
    std::lock_guard<TCriticalSection> guard(stateLock_);
    if (waitHandle_) waitHandle_->SetEvent();
  };
  if (callback_) {
    // Shares ownership with the object while pointing at its interface, which keeps the result
    // alive during the callback even if other references go. The object must therefore be owned by
    // a shared_ptr.
    IHxAsyncResultRef self(shared_from_this(), static_cast<IHxAsyncResult*>(this));
    // Both stateLock_ and this lock are free while the callback runs, so it can query the result
    // or wait for a thread that needs the lock.
    if (lock_) lock_->Leave();
    try {
      callback_(self);
    } catch (...) {
      // The lock is taken back before the exception travels on, because the caller's unwinding
      // expects to hold it.
      if (lock_) lock_->Enter();
      signal();
      throw;
    }
    if (lock_) lock_->Enter();
  }
  signal();
}

void THxAsyncResult::Complete() {
  std::unique_ptr<Exception> error;
  {
    std::lock_guard<TCriticalSection> guard(stateLock_);
    if (isCompleted_) return;
    // An error already stored is taken out and handed to SetCompleted, which overwrites error_
    // with its argument and would otherwise lose it. The call is made after the guard ends, as
    // SetCompleted takes stateLock_ itself.
    error = std::move(error_);
  }
  SetCompleted(std::move(error));
}

void THxAsyncResult::RaiseError() {
  std::unique_ptr<Exception> error;
  {
    std::lock_guard<TCriticalSection> guard(stateLock_);
    // Moving the error out means it is raised once; a second call finds nothing and returns
    // normally. This method does not wait for completion.
    error = std::move(error_);
  }
  if (error) error->Raise();
}

TEvent* THxAsyncResult::GetAsyncWaitHandle() {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  // The event is created on demand and starts from isCompleted_, so a handle first requested after
  // completion does not block. Sharing stateLock_ with SetCompleted ensures that either the handle
  // sees the flag or the signal sees the handle. The result keeps ownership of the event.
  if (!waitHandle_) waitHandle_ = std::make_unique<TEvent>(true, isCompleted_);
  return waitHandle_.get();
}

bool THxAsyncResult::GetIsCompleted() const {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return isCompleted_;
}

// ---------------------------------------------------------------------------------------------
// Finite-field groups

const TBigInteger& FFDHE_PRIME(THxFiniteFieldGroupType FFGType) {
  // FiniteFieldGroupCount itself is already out of range. The returned reference belongs to the
  // shared static, so callers must not free it.
  if (FFGType >= FiniteFieldGroupCount)
    throw Exception(Format(SInternalErrorInvalid, {"FFDHE_PRIME", "FFGType", IntToStr(FFGType)}));
  return *Groups().Primes[FFGType];
}

const TBigInteger& FFDHE_GENERATOR() {
  // The same generator, 2, serves all the groups.
  return *Groups().Generator;
}
