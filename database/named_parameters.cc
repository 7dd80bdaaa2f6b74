/*
 * Turns named parameters into positional ones in a single pass from left to right. Quoted text and
 * comments are copied whole, and a colon followed by a name character becomes a question mark.
 * Each occurrence adds its name, so names[i] belongs to the i-th mark made here.
 */
#include "database/named_parameters.h"

#include <algorithm>
#include <cctype>

namespace veltramonde {

std::string ToUpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool IsSqlNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

ParsedSql ParseNamedParameters(std::string_view sql) {
  ParsedSql parsed;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal or quoted name; a doubled quote stays inside it.
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          // In 'it''s :X' the doubled quote is stepped over as a pair, so the literal runs on and
          // :X stays text.
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // An unclosed quote takes the rest of the statement.
      end = std::min(end + 1, sql.size());
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = (end == std::string_view::npos) ? sql.size() : end + 2;
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && IsSqlNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < sql.size() && IsSqlNameChar(sql[end])) ++end;
      parsed.names.push_back(ToUpperAscii(sql.substr(i + 1, end - i - 1)));
      parsed.text.push_back('?');
      i = end;
    } else {
      parsed.text.push_back(c);
      ++i;
    }
  }
  return parsed;
}

}  // namespace veltramonde
