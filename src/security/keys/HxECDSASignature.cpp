#include "security/keys/HxECDSASignature.h"

namespace {

void PutLength(TBytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(Byte(length));
    return;
  }
  Byte digits[sizeof(size_t)];
  size_t n = 0;
  for (size_t v = length; v; v >>= 8) digits[n++] = Byte(v);
  out.push_back(Byte(0x80 | n));
  while (n) out.push_back(digits[--n]);
}

void PutInteger(TBytes& out, const TBigInteger& v) {
  TBytes content = v.GetBytes();
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  out.push_back(0x02);
  PutLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// The length at p (advanced past it) in its shortest form, else false.
bool GetLength(const TBytes& in, size_t& p, size_t& length) {
  if (p >= in.size()) return false;
  const Byte first = in[p++];
  if (first < 0x80) {
    length = first;
    return true;
  }
  const size_t n = first & 0x7F;
  if (n == 0 || n > 2 || p + n > in.size() || in[p] == 0) return false;
  length = 0;
  for (size_t i = 0; i < n; ++i) length = length << 8 | in[p++];
  return length >= 0x80;
}

bool GetInteger(const TBytes& in, size_t& p, size_t end, TBigIntegerPtr& v) {
  size_t length;
  if (p >= end || in[p++] != 0x02 || !GetLength(in, p, length) || length == 0 ||
      length > end - p)
    return false;
  // Positive and minimal: no sign bit, no redundant leading zero.
  if (in[p] & 0x80) return false;
  if (length > 1 && in[p] == 0 && !(in[p + 1] & 0x80)) return false;
  v = TBigInteger::CreateFromBytesRange(in, Integer(p), Integer(length));
  p += length;
  return true;
}

}  // namespace

TBytes HxEncodeECDSASignature(const TBigInteger& R, const TBigInteger& S) {
  TBytes body;
  PutInteger(body, R);
  PutInteger(body, S);
  TBytes out{0x30};
  PutLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool HxDecodeECDSASignature(const TBytes& Signature, TBigIntegerPtr& R, TBigIntegerPtr& S) {
  size_t p = 0, length;
  if (Signature.empty() || Signature[p++] != 0x30 || !GetLength(Signature, p, length) ||
      length != Signature.size() - p)
    return false;
  const size_t end = Signature.size();
  return GetInteger(Signature, p, end, R) && GetInteger(Signature, p, end, S) && p == end;
}
