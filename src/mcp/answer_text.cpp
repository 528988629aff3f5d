/*
 * Turns a hub answer into tool text: strings are returned unchanged, and any other JSON is
 * pretty-printed.
 */
#include "mcp/answer_text.h"

namespace qv::mcp {

std::string format_answer(const Json& answer) { return to_json_pretty(answer); }

std::string text_or_json(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  return format_answer(answer);
}

}  // namespace qv::mcp
