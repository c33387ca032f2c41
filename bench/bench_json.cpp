// deps: security_json
// JSON text to a value tree and back: a few MB of API-like records (nested objects, arrays,
// strings with escapes and non-ASCII text, integers, doubles, booleans, nulls), parsed with
// TJSONDeserializer.FromText and written with TJSONSerializer.ToText, against Python's json
// module (its C accelerator: json.loads and json.dumps, timed by timeit in a child python3
// on the same file) and, when the build found it, simdjson's DOM parser and minifier. The
// parse figures include freeing the tree, as a Python parse frees the previous result.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchUtil.h"
#include "security/json/HxJson.h"

#ifdef NY_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

struct Rng {
  unsigned long long s = 0x9E3779B97F4A7C15ull;
  unsigned Next(unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s % n);
  }
};

// Plain, non-ASCII and escaped words (the escapes as they stand in JSON text).
const char* const kWords[] = {
    "alpha",           "beta",       "gamma",        "delta",      "epsilon",
    "Gr\u00fc\u00dfe", "na\u00efve", "\u65e5\u672c", "tab\\there", "quote\\\"d",
    "line\\nbreak",    "kappa",      "lambda",       "omicron"};
constexpr unsigned kWordCount = sizeof(kWords) / sizeof(*kWords);

void Word(std::string& out, Rng& r) {
  out += kWords[r.Next(kWordCount)];
}

void Record(std::string& out, Rng& r, int id) {
  out += "{\"id\":" + std::to_string(id) + ",\"name\":\"";
  Word(out, r);
  out += ' ';
  Word(out, r);
  out += "\",\"active\":";
  out += r.Next(2) ? "true" : "false";
  out += ",\"score\":" + std::to_string(static_cast<int>(r.Next(2000000)) - 1000000) + "." +
         std::to_string(r.Next(10000));
  out += ",\"count\":" + std::to_string(r.Next(1000000000));
  out += ",\"tags\":[";
  for (unsigned i = 0, n = r.Next(6); i < n; ++i) {
    if (i) out += ',';
    out += '"';
    Word(out, r);
    out += '"';
  }
  out += "],\"address\":{\"street\":\"" + std::to_string(r.Next(9999)) + " ";
  Word(out, r);
  out += " Street\",\"city\":\"";
  Word(out, r);
  out += "\",\"zip\":\"" + std::to_string(10000 + r.Next(90000)) +
         "\",\"geo\":{\"lat\":" + std::to_string(r.Next(180)) + "." +
         std::to_string(r.Next(1000000)) + ",\"lng\":-" + std::to_string(r.Next(180)) + "." +
         std::to_string(r.Next(1000000)) + "}}";
  out += ",\"notes\":";
  if (r.Next(3) == 0) {
    out += "null";
  } else {
    out += '"';
    for (unsigned i = 0, n = 10 + r.Next(100); i < n; ++i) out += "abcdefghij klmnop"[r.Next(17)];
    out += '"';
  }
  out += ",\"history\":[";
  for (unsigned i = 0, n = r.Next(5); i < n; ++i) {
    if (i) out += ',';
    out += "{\"t\":" + std::to_string(1600000000 + r.Next(100000000)) +
           ",\"v\":" + std::to_string(static_cast<int>(r.Next(201)) - 100) + "}";
  }
  out += "]}";
}

std::string MakeDocument(size_t bytes) {
  Rng r;
  std::string out = "{\"version\":3,\"items\":[";
  for (int id = 0; out.size() < bytes; ++id) {
    if (id) out += ',';
    Record(out, r, id);
  }
  out += "]}";
  return out;
}

// MB/s of json.loads and json.dumps on the file, from a child python3; false without one.
bool RunPython(const std::string& file, double& loads, double& dumps) {
  const std::string cmd =
      "python3 -c \"import json,sys,timeit\n"
      "s=open(sys.argv[1],encoding='utf-8').read();n=len(s.encode())/1e6\n"
      "v=json.loads(s)\n"
      "a=min(timeit.repeat(lambda:json.loads(s),number=1,repeat=7))\n"
      "b=min(timeit.repeat(lambda:json.dumps(v,ensure_ascii=False,separators=(',',':')),"
      "number=1,repeat=7))\n"
      "print(n/a,n/b)\" " +
      file + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  const bool ok = std::fscanf(p, "%lf %lf", &loads, &dumps) == 2;
  return pclose(p) == 0 && ok;
}

}  // namespace

int main() {
  const std::string text = MakeDocument(4u * 1000 * 1000);
  const double mb = static_cast<double>(text.size()) / 1e6;
  char file[] = "/tmp/bench_json_XXXXXX";
  const int fd = mkstemp(file);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(file, std::ios::binary) << text;

  TJSONDeserializer deserializer;
  TJSONSerializer serializer;
  std::unique_ptr<TNyJSONValue> tree;
  const double tParse = TimeBest([&] {
    tree.reset();
    tree = deserializer.FromText(text, nullptr, false);
  });
  AnsiString written;
  const double tWrite = TimeBest([&] { written = serializer.ToText(tree.get()); });
  // What was written must read back as the same tree.
  const bool same = deserializer.FromText(written, nullptr, false)->IsEqual(tree.get());
  tree.reset();

  std::printf("document: %.1f MB, written back %.1f MB%s\n", mb,
              static_cast<double>(written.size()) / 1e6, same ? "" : " (DIFFERENT TREE)");
  std::printf("HxJson parse (tree, freed)  %8.1f MB/s\n", mb / tParse);
  std::printf("HxJson write                %8.1f MB/s\n", mb / tWrite);

  double loads = 0, dumps = 0;
  if (RunPython(file, loads, dumps)) {
    std::printf("python json.loads           %8.1f MB/s\n", loads);
    std::printf("python json.dumps           %8.1f MB/s\n", dumps);
    std::printf("ratio parse / json.loads: %.2f\n", mb / tParse / loads);
    std::printf("ratio write / json.dumps: %.2f\n", mb / tWrite / dumps);
  } else {
    std::printf("python3 not available: no Python figures\n");
  }

#ifdef NY_HAVE_SIMDJSON
  {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    const double tSimd = TimeBest([&] { root = parser.parse(padded); });
    std::string minified;
    const double tMin = TimeBest([&] { minified = simdjson::minify(root); });
    std::printf("simdjson parse (DOM)        %8.1f MB/s\n", mb / tSimd);
    std::printf("simdjson minify (DOM)       %8.1f MB/s\n", mb / tMin);
    std::printf("ratio parse / simdjson: %.3f\n", tSimd / tParse);
    std::printf("ratio write / simdjson: %.3f\n", tMin / tWrite);
  }
#else
  std::printf("simdjson not found at configure time: no simdjson figures\n");
#endif
  std::printf("peak RSS: %.1f MB\n", static_cast<double>(PeakRssBytes()) / 1e6);
  std::remove(file);
  return 0;
}
