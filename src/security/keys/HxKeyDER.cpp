#include "security/keys/HxKeyDER.h"

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxPkiConsts.h"

void HxWriteDERInteger(THxDERWriter& Writer, const TBigInteger& Value) {
  TBytes content = Value.GetBytes();
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  Writer.WriteInteger(content);
  WipeBytes(content);
}

TBigIntegerPtr HxReadDERInteger(THxDERReader& Reader) {
  TBytes content = Reader.ReadInteger();
  if (content[0] & 0x80) throw EHxError(AnsiString(SDERIntegerOutOfRange), seWrongDataFormat);
  TBigIntegerPtr v = TBigInteger::CreateFromBytes(content);
  WipeBytes(content);
  return v;
}
