// HTTP Digest authentication, quality of protection "auth".

#include "core/NyFunctions_General.h"
#include "crypto/NyHash.h"
#include "crypto/NyRNG.h"
#include "rtl/SysUtils.h"
#include "security/web/HxHttp.h"

namespace {

// SHA-512/256: SHA-512 with its own initial values, cut to 32 bytes. Truncating plain SHA-512
// would give a digest no server computes.
class TDigestSHA512_256 : public THash_SHA2_512 {
 public:
  // While the base class is being built, a virtual call cannot reach this override, so the
  // constructor sets the initial values itself.
  TDigestSHA512_256() { Initialize(); }
  void Initialize() override {
    static constexpr UInt64 IV[8] = {
        0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL, 0x963877195940EABDULL,
        0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL, 0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL};
    std::memcpy(digest_, IV, sizeof digest_);
    count_ = 0;
  }
};

// Algorithm names match in any letter case. A challenge that names none gets MD5, the protocol's
// default. Other names, "MD5-sess" among them, give null, and ApplyDigestAuthentication then
// declines the challenge.
std::unique_ptr<THashAlgorithm> CreateDigestHash(std::string_view Algorithm) {
  const AnsiString name = UpperCase(Algorithm);
  if (name.empty() || name == "MD5") return std::make_unique<THash_MD5>();
  if (name == "SHA-256") return std::make_unique<THash_SHA2_256>();
  if (name == "SHA-512-256") return std::make_unique<TDigestSHA512_256>();
  return nullptr;
}

// Initialize comes first so that one hash object can serve several digests in a row. The cut to 32
// bytes affects the 64-byte SHA-512 state; MD5 (16 bytes) and SHA-256 (32 bytes) pass unchanged.
AnsiString HashHex(THashAlgorithm& hash, std::string_view text) {
  hash.Initialize();
  TBytes digest = hash.ComputeHashRange(text.data(), 0, static_cast<Integer>(text.size()));
  if (digest.size() > 32) digest.resize(32);
  return BytesToHex(digest);
}

// A quoted-string: quotes and backslashes escaped, so that no value ends the field early.
AnsiString Quoted(std::string_view value) {
  AnsiString out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Quoted does not escape CR or LF, so a challenge value holding one would add a line of its own to
// the Authorization header.
bool HasLineBreak(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// An unknown algorithm gives an empty string, not an exception.
AnsiString DigestHashHex(std::string_view Algorithm, std::string_view Text) {
  std::unique_ptr<THashAlgorithm> hash = CreateDigestHash(Algorithm);
  return hash ? HashHex(*hash, Text) : AnsiString();
}

// Answers a 401 challenge by storing an Authorization header that the next WriteRequestHead sends.
// False means that no header was set and the caller must find another way.
bool ApplyDigestAuthentication(THxHttpWebRequest& Request, const AnsiString& Challenge) {
  // The credentials belong to the origin the request started at.
  if (Request.CredentialsDropped) return false;
  AnsiString rest = Trim(Challenge);
  const AnsiString scheme = ExtractFirstWord(rest, " ");
  if (!SameText(scheme, "digest") || Trim(rest).empty()) return false;
  const std::unique_ptr<TStrValueStringList> params = THxHttpParser::ParseParameters(rest);
  // The server may offer a list; its first entry decides, so "auth,auth-int" gives "auth".
  const AnsiString qop = Trim(GetFirstWord(params->GetValueByKey("qop"), ","));
  if (!SameText(qop, "auth")) return false;
  const AnsiString algorithm = params->GetValueByKey("algorithm");
  std::unique_ptr<THashAlgorithm> hash = CreateDigestHash(algorithm);
  if (!hash) return false;
  const AnsiString realm = params->GetValueByKey("realm");
  const AnsiString nonce = params->GetValueByKey("nonce");
  const AnsiString opaque = params->GetValueByKey("opaque");
  // Without the server's nonce the answer proves nothing fresh (and "nonce" is required).
  if (nonce.empty()) return false;
  if (HasLineBreak(realm) || HasLineBreak(nonce) || HasLineBreak(opaque) || HasLineBreak(algorithm))
    return false;
  const bool userhash = SameText(params->GetValueByKey("userhash"), "true");
  const THxNetworkCredential& c = Request.FCredentials;

  const AnsiString username = userhash ? HashHex(*hash, c.UserName + ":" + realm) : c.UserName;
  const AnsiString ha1 = HashHex(*hash, c.UserName + ":" + realm + ":" + c.Password);
  // The same function builds the request line, so the hashed uri and the one sent agree, "%20"
  // included.
  const AnsiString uri = Request.GetRequestTarget();
  const AnsiString ha2 =
      HashHex(*hash, AnsiString(RequestMethodNames[Request.FMethod]) + ":" + uri);
  Byte random[16];
  SharedRandom()->Random(random, sizeof random);
  const AnsiString cnonce = HashHex(*hash, BytesToHex(random));
  // Eight hex digits, identical in the hash and in the header. The count starts at 1 because each
  // call makes a new cnonce.
  const AnsiString nc = "00000001";
  const AnsiString response =
      HashHex(*hash, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

  AnsiString value = "Digest username=" + Quoted(username) + ", realm=" + Quoted(realm) +
                     ", uri=" + Quoted(uri) + ", nonce=" + Quoted(nonce) + ", qop=auth, nc=" + nc +
                     ", cnonce=" + Quoted(cnonce) + ", response=" + Quoted(response) +
                     ", opaque=" + Quoted(opaque);
  if (!algorithm.empty()) value += ", algorithm=" + algorithm;
  if (userhash) value += ", userhash=true";

  Request.FHeaders.SetValueByKey("Authorization", value);
  Request.FCredentials.AuthenticationType = watDigest;
  return true;
}
