// DER: the reader walks, element by element and into every constructed element, all bytes the
// structure check passes (the check also looks at the contents, so it passes fewer); the
// primitive values it decodes (booleans, integers, object identifiers, bit strings, null, times)
// write back, with the writer, to the very bytes read, DER having one encoding per value. Object
// identifier texts convert both ways.
//
// Input: the bytes.

#include <string>

#include "FuzzSupport.h"
#include "security/pki/HxASN1.h"

namespace {

// The elements of a range and everything inside them, without looking at the contents.
void WalkStructure(THxDERReader& reader) {
  while (!reader.AtEnd()) {
    const THxDERElement e = reader.Read();
    if (e.Constructed()) {
      THxDERReader inner = reader.Enter(e);
      WalkStructure(inner);
    }
  }
}

// Decodes every element and writes it again.
void Rewrite(THxDERReader& reader, THxDERWriter& writer) {
  while (!reader.AtEnd()) {
    const THxDERElement e = reader.Read();
    if (e.TagNumber >= 31) {
      // Several identifier octets: the writer takes one.
      writer.WriteRaw(e.Encoded());
      continue;
    }
    if (e.Constructed()) {
      const size_t mark = writer.Begin(e.Identifier);
      THxDERReader inner = reader.Enter(e);
      Rewrite(inner, writer);
      writer.End(mark);
      continue;
    }
    if (e.TagClass() != asnUniversal) {
      writer.Write(e.Identifier, e.ContentBytes());
      continue;
    }
    switch (e.Identifier) {
      case asnBoolean:
        writer.WriteBoolean(DERDecodeBoolean(e));
        break;
      case asnInteger:
        writer.WriteInteger(DERDecodeInteger(e));
        break;
      case asnOID: {
        const AnsiString text = DERDecodeOID(e);
        FUZZ_CHECK(IsOIDText(text), text);
        FUZZ_CHECK(OIDTextToBytes(text) == e.ContentBytes(), "OID text back: " + text);
        writer.WriteOID(text);
        break;
      }
      case asnBitString: {
        Byte unused = 0;
        const TBytes bits = DERDecodeBitString(e, unused);
        writer.WriteBitString(bits, unused);
        break;
      }
      case asnNull:
        DERDecodeNull(e);
        writer.WriteNull();
        break;
      case asnUTCTime:
      case asnGeneralizedTime:
        writer.WriteTime(DERDecodeTime(e));
        break;
      default:
        writer.Write(e.Identifier, e.ContentBytes());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const bool checked = fuzz::Guarded([&] { DERCheck(data, size); });
  const bool walked = fuzz::Guarded([&] {
    THxDERReader reader(data, size);
    WalkStructure(reader);
  });
  FUZZ_CHECK(walked || !checked, "the structure check passes what the reader refuses");
  if (!walked) return 0;

  THxDERWriter writer;
  if (!fuzz::Guarded([&] {
        THxDERReader reader(data, size);
        Rewrite(reader, writer);
      }))
    return 0;
  FUZZ_CHECK(writer.Bytes() == TBytes(data, data + size), "decoded values write other bytes");

  // OID texts: whatever the reader accepts as text converts to bytes that decode to it.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (IsOIDText(text)) {
    THxDERWriter w;
    w.WriteOID(text);
    THxDERReader r(w.Bytes());
    fuzz::Same("OID text", r.ReadOID(), text);
  } else {
    FUZZ_CHECK(!fuzz::Guarded([&] { OIDTextToBytes(text); }), "an OID text IsOIDText refuses");
  }
  return 0;
}
