// The Digest challenge of a server's 401 answer. Whatever the challenge, answering it never
// raises; only a challenge with a nonce is answered; an answer is one "Authorization" value of
// one line whose pairs are exactly those of a Digest answer, each quoted value reading back as
// the challenge's own text, and whose response is the digest of the credentials, the
// challenge's nonce and the request.
//
// Input: an options byte (bit 0: POST instead of GET; bit 1: a user name with a quote and a
// backslash; bit 2: a URL with a query), then the "WWW-Authenticate" value.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "rtl/SysUtils.h"
#include "security/web/HxHttp.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of an answer: name=value items joined by ", ", a value either a quoted string
// (backslash escapes a character) or a run up to the next ", ". False when the text is no such
// list.
bool ReadPairs(std::string_view text, TPairs& pairs) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return false;
    std::string name(text.substr(i, eq - i));
    std::string value;
    i = eq + 1;
    if (i < text.size() && text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (++i >= text.size()) return false;
        }
        value += text[i];
      }
      ++i;
    } else {
      const size_t end = std::min(text.find(", ", i), text.size());
      value = text.substr(i, end - i);
      i = end;
    }
    pairs.emplace_back(std::move(name), std::move(value));
    if (i == text.size()) break;
    if (text.substr(i, 2) != ", ") return false;
    i += 2;
  }
  return true;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const AnsiString challenge(in.TakeRest());
  const bool post = fuzz::Input::Bit(options, 0);
  const std::string user = fuzz::Input::Bit(options, 1) ? "Mu\"fa\\sa" : "Mufasa";
  const std::string password = "Circle of Life";

  THxHttpWebRequest request(fuzz::Input::Bit(options, 2) ? "http://h.test/dir/index.html?x=1#f"
                                                         : "http://h.test/dir/");
  request.SetMethod(post ? rmPOST : rmGET);
  request.Credentials().UserName = user;
  request.Credentials().Password = password;
  bool answered = false;
  try {
    answered = ApplyDigestAuthentication(request, challenge);
  } catch (const Exception& e) {
    fuzz::Fail("answering a challenge raised", e.Message);
  }
  const AnsiString value = request.Headers().GetValueByKey("Authorization");
  if (!answered) {
    FUZZ_CHECK(value.empty(), "an Authorization field without an answer");
    FUZZ_CHECK(request.Credentials().AuthenticationType != watDigest, "Digest without an answer");
    return 0;
  }
  FUZZ_CHECK(request.Credentials().AuthenticationType == watDigest);
  FUZZ_CHECK(value.find_first_of("\r\n") == AnsiString::npos, value);
  FUZZ_CHECK(value.starts_with("Digest "), value);
  TPairs pairs;
  if (!ReadPairs(std::string_view(value).substr(7), pairs)) fuzz::Fail("not a pair list", value);

  // The challenge's parameters, as the answer read them.
  AnsiString rest = Trim(challenge);
  const size_t blank = rest.find(' ');
  rest = blank == AnsiString::npos ? AnsiString() : rest.substr(blank + 1);
  const auto params = THxHttpParser::ParseParameters(rest);
  const std::string realm = params->GetValueByKey("realm");
  const std::string nonce = params->GetValueByKey("nonce");
  const std::string opaque = params->GetValueByKey("opaque");
  const std::string algorithm = params->GetValueByKey("algorithm");
  const AnsiString qopList = params->GetValueByKey("qop");
  const std::string qop = Trimmed(std::string_view(qopList).substr(0, qopList.find(',')));
  FUZZ_CHECK(SameText(qop, "auth"), qop);
  FUZZ_CHECK(!nonce.empty(), "an answer without the server's nonce");
  const bool userhash = SameText(params->GetValueByKey("userhash"), "true");

  std::vector<std::string> names = {"username", "realm",  "uri",      "nonce", "qop",
                                    "nc",       "cnonce", "response", "opaque"};
  if (!algorithm.empty()) names.push_back("algorithm");
  if (userhash) names.push_back("userhash");
  FUZZ_CHECK(pairs.size() == names.size(), value);
  for (size_t i = 0; i < names.size(); ++i)
    fuzz::Same("the pairs of an answer", pairs[i].first, names[i]);
  const auto H = [&](const std::string& text) { return DigestHashHex(algorithm, text); };
  const std::string uri = request.GetRequestTarget();
  fuzz::Same("username", pairs[0].second, userhash ? H(user + ":" + realm) : user);
  fuzz::Same("realm", pairs[1].second, realm);
  fuzz::Same("uri", pairs[2].second, uri);
  fuzz::Same("nonce", pairs[3].second, nonce);
  fuzz::Same("qop", pairs[4].second, "auth");
  fuzz::Same("nc", pairs[5].second, "00000001");
  fuzz::Same("opaque", pairs[8].second, opaque);
  if (!algorithm.empty()) fuzz::Same("algorithm", pairs[9].second, algorithm);
  if (userhash) fuzz::Same("userhash", pairs.back().second, "true");
  const std::string ha1 = H(user + ":" + realm + ":" + password);
  const std::string ha2 = H(std::string(post ? "POST" : "GET") + ":" + uri);
  const std::string& cnonce = pairs[6].second;
  fuzz::Same("response", pairs[7].second,
             H(ha1 + ":" + nonce + ":00000001:" + cnonce + ":" + qop + ":" + ha2));
  return 0;
}
