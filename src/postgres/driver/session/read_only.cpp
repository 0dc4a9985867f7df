/*
 * Refuses CALL and DO with an error shaped like the server's own, judging by the first word alone.
 * FirstWord skips blanks and comments through PastComments, then upper-cases what it reads. For
 * other words ReadOnlyRefusal returns nullopt and raises no objection.
 */
#include "postgres/driver/session/read_only.hpp"

#include <string>

#include "postgres/driver/link/server_error.hpp"

namespace dbpg::postgres::driver::session {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters, digits, "_", "$" and every byte of a multi-byte character, as the
// server's lexer continues a word.
bool WordByte(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the last test.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// `sql` past leading blanks and comments ("-- …" lines, nested "/* … */").
std::string_view PastComments(std::string_view sql) {
  while (!sql.empty()) {
    if (Space(sql.front())) {
      sql.remove_prefix(1);
    } else if (sql.starts_with("--")) {
      const auto end = sql.find('\n');
      // A line comment without a newline runs to the end, so nothing is left.
      sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
    } else if (sql.starts_with("/*")) {
      int depth = 0;
      std::size_t i = 0;
      do {
        if (sql.substr(i).starts_with("/*")) {
          ++depth;
          i += 2;
        } else if (sql.substr(i).starts_with("*/")) {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < sql.size());
      sql.remove_prefix(std::min(i, sql.size()));
    } else {
      break;
    }
  }
  return sql;
}

// The statement's first word, upper case.
std::string FirstWord(std::string_view sql) {
  sql = PastComments(sql);
  std::string word;
  for (char c : sql) {
    if (!WordByte(c)) break;
    word += c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  return word;
}

}  // namespace

std::optional<core::Error> ReadOnlyRefusal(std::string_view sql) {
  const std::string word = FirstWord(sql);
  // Whole words are compared: "do" matches, "document" does not, nor does the empty word of a
  // blank statement.
  if (word != "CALL" && word != "DO") return std::nullopt;
  link::ServerError e;
  e.Severity = "ERROR";
  e.Code = "25006";
  e.Message = "cannot execute " + word + " in a read-only transaction";
  e.Hint = "The service runs every statement read-only; a procedure or DO block could end that transaction.";
  return link::MakeServerError(std::move(e));
}

}  // namespace dbpg::postgres::driver::session
