// X.509 certificates, revocation lists and names, in DER and in PEM, and PEM armour of any text:
// a certificate, list or name read writes back to the bytes it was read from; what fails to read
// leaves the object empty; a certificate's key goes to the key reader; PEM blocks decoded encode
// to armour that decodes to the same blocks.
//
// Input: an options byte (bit 1: a name, read from the offset the bits above give; else bit 0: a
// revocation list instead of a certificate), then the bytes.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "security/keys/HxKey.h"
#include "security/pki/HxPEM.h"
#include "security/pki/HxX509.h"

namespace {

// What a caller reads from a document once it is decoded.
void Visit(const THxX509Certificate& cert) {
  FUZZ_CHECK(fuzz::Guarded([&] {
    cert.GetIssuerName().ToString();
    cert.GetSubjectName().ToString();
  }));
  THxKey key;
  fuzz::Guarded([&] { key.ImportPublicKeyInfo(cert.GetSubjectPublicKeyInfo()); });
}

void Visit(const THxX509CRL& list) {
  FUZZ_CHECK(fuzz::Guarded([&] {
    list.GetIssuerName().ToString();
    for (int i = 0; i < list.GetRevokedCount(); ++i) list.GetRevoked(i).GetSerialNumber();
  }));
}

template <class T>
void CheckDocument(const TBytes& bytes, const char* what) {
  T object;
  if (fuzz::Guarded([&] { object.Decode(bytes); })) {
    Visit(object);
    FUZZ_CHECK(object.GetRawData() == bytes, what);
    FUZZ_CHECK(object.Encode() == bytes, std::string(what) + " writes other bytes");
    T again;
    FUZZ_CHECK(fuzz::Guarded([&] { again.Decode(object.Encode()); }), what);
    FUZZ_CHECK(again.Encode() == bytes, what);
  } else {
    FUZZ_CHECK(object.GetRawData().empty(), std::string(what) + " half read");
  }
  T loaded;
  if (fuzz::Guarded([&] { loaded.LoadFromBytes(bytes); }))
    FUZZ_CHECK(loaded.Encode() == loaded.GetRawData(), std::string(what) + " from PEM");
}

// A name read from buffer[offset, end): it writes back to those bytes and its texts and
// comparisons run on it; a range beyond the buffer is refused before anything is read.
void CheckName(const TBytes& bytes, size_t skip) {
  const Integer size = Integer(bytes.size());
  const Integer offset = Integer(std::min(skip, bytes.size()));
  THxDistinguishedName name;
  FUZZ_CHECK(!fuzz::Guarded([&] { name.DecodeBuffer(bytes, offset, size - offset + 1); }) &&
                 name.IsEmpty(),
             "a name range beyond the buffer");
  if (!fuzz::Guarded([&] { name.DecodeBuffer(bytes, offset, size - offset); })) {
    FUZZ_CHECK(name.IsEmpty(), "name half read");
    return;
  }
  FUZZ_CHECK(name.Encode() == TBytes(bytes.begin() + offset, bytes.end()),
             "name writes other bytes");
  FUZZ_CHECK(fuzz::Guarded([&] {
    name.ToString();
    name.GetShortName();
    name.GetValueByName("CN");
  }));
  FUZZ_CHECK(name.IsEqual(name), "a name unequal to itself");
  const std::unique_ptr<THxPersistent> copy = name.Clone();
  const auto& same = dynamic_cast<const THxDistinguishedName&>(*copy);
  FUZZ_CHECK(same.IsEqual(name) && same.Encode() == name.Encode(), "a name's copy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t options = in.Byte();
  const std::string_view rest = in.TakeRest();
  const TBytes bytes(rest.begin(), rest.end());
  if (fuzz::Input::Bit(options, 1))
    CheckName(bytes, options >> 2);
  else if (fuzz::Input::Bit(options, 0))
    CheckDocument<THxX509CRL>(bytes, "revocation list");
  else
    CheckDocument<THxX509Certificate>(bytes, "certificate");

  std::vector<THxPEMBlock> blocks;
  if (fuzz::Guarded([&] { blocks = THxPEM::DecodeAll(rest); })) {
    if (THxPEM::HasBlock(rest)) FUZZ_CHECK(!blocks.empty(), "a begin line without its block");
    for (const THxPEMBlock& b : blocks) {
      const AnsiString armour = THxPEM::Encode(b.Label, b.Data);
      std::vector<THxPEMBlock> again;
      FUZZ_CHECK(fuzz::Guarded([&] { again = THxPEM::DecodeAll(armour); }) && again.size() == 1,
                 armour);
      fuzz::Same("PEM label", again[0].Label, b.Label);
      FUZZ_CHECK(again[0].Data == b.Data, "PEM data");
      TBytes first;
      FUZZ_CHECK(THxPEM::Decode(armour, b.Label, first) && first == b.Data);
    }
  }
  return 0;
}
