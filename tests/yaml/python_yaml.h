// The reference writer and reader for YAML tests: python3 with its yaml
// module, run once per batch of documents. Values travel as JSON.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/process.h"

namespace qv::test {

// Output of safe_dump(doc, sort_keys=False, allow_unicode=True,
// default_flow_style=False) for each document, as UTF-8 bytes.
inline std::vector<std::string> python_dump_many(const std::vector<Json>& docs) {
  static const char* script = R"PY(
import sys, json, yaml
docs = json.loads(sys.stdin.buffer.read().decode('utf-8'))
out = sys.stdout.buffer
for d in docs:
    b = yaml.safe_dump(d, sort_keys=False, allow_unicode=True, default_flow_style=False).encode('utf-8')
    out.write(b'%d\n' % len(b))
    out.write(b)
)PY";
  Json list = Json::array();
  for (const auto& d : docs) list.push_back(d);
  auto result = run_command({"python3", "-c", script}, to_json_text(list));
  if (result.exit_code != 0) throw std::runtime_error("python3 failed: " + result.err);
  std::vector<std::string> dumps;
  size_t pos = 0;
  const std::string& out = result.out;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    size_t len = std::stoul(out.substr(pos, nl - pos));
    dumps.push_back(out.substr(nl + 1, len));
    pos = nl + 1 + len;
  }
  if (dumps.size() != docs.size()) throw std::runtime_error("python3 gave too few documents");
  return dumps;
}

inline std::string python_dump(const Json& doc) { return python_dump_many({doc}).at(0); }

// safe_load of each text, given back as JSON (null for texts that fail).
// Non-JSON values (dates, NaN) are given as their text.
inline std::vector<Json> python_load_many(const std::vector<std::string>& texts) {
  static const char* script = R"PY(
import sys, json, yaml
texts = json.loads(sys.stdin.buffer.read().decode('utf-8'))
res = []
for t in texts:
    try:
        res.append({'ok': yaml.safe_load(t)})
    except Exception as e:
        res.append({'error': str(e)})
sys.stdout.buffer.write(json.dumps(res, ensure_ascii=False, default=str).encode('utf-8'))
)PY";
  Json list = texts;
  auto result = run_command({"python3", "-c", script}, to_json_text(list));
  if (result.exit_code != 0) throw std::runtime_error("python3 failed: " + result.err);
  std::vector<Json> values;
  for (auto& item : Json::parse(result.out)) values.push_back(item);
  return values;
}

}  // namespace qv::test
