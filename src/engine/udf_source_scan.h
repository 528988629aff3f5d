// Reading Java and Kotlin function sources as text, without compiling them:
// a copy with comments and string literals blanked out (same length, same
// line feeds, so offsets carry over), and the small scanning helpers the
// signature adaptation works with on that copy. Offsets are byte offsets into
// UTF-8 text; every byte of a multi-byte character counts as an identifier
// character. Pure functions; thread-safe.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class UdfLanguage { Java, Kotlin };

// Blanks "//" comments, "/* */" comments (nested in Kotlin only, as the
// languages define them), triple-quoted texts and '...'/"..." literals:
// every byte of them but line feeds becomes a space.
std::string blank_comments_and_literals(std::string_view code, UdfLanguage language);

namespace scan {

inline constexpr std::size_t npos = std::string_view::npos;

// Letters and digits of any script, "_" and "$".
bool is_identifier_char(char c);
// The whole word `word` starts at `pos`.
bool word_at(std::string_view text, std::size_t pos, std::string_view word);
// Offset of the first non-blank byte at or after `pos` (npos at the end),
// and of the last non-blank byte before `pos` (npos when there is none).
std::size_t next_non_blank(std::string_view text, std::size_t pos);
std::size_t prev_non_blank(std::string_view text, std::size_t pos);
// The closer matching the opener at `open` ('(' or '{'), counting only that
// pair; npos when unmatched.
std::size_t matching_close(std::string_view text, std::size_t open);
// The "{" of the innermost block that holds `pos`, or npos at the top level.
std::size_t enclosing_block(std::string_view text, std::size_t pos);
// Every "{" and "(" between `open` + 1 and `pos` is closed again before `pos`.
bool directly_inside(std::string_view text, std::size_t open, std::size_t pos);
// Every brace and parenthesis before `pos` is closed.
bool at_top_level(std::string_view text, std::size_t pos);

}  // namespace scan
}  // namespace qv
