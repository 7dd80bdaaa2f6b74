// Statements written with ":NAME" parameters, in the manner of the host
// system's query objects, turned into the "?" form that the Firebird client
// prepares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltramonde {

// A statement with its ":NAME" parameters replaced by "?" (outside string
// literals, quoted names and comments), and the parameter names (upper case)
// in the order of their positions. A name may occur more than once.
struct ParsedSql {
  std::string text;
  std::vector<std::string> names;
};

ParsedSql ParseNamedParameters(std::string_view sql);

// `text` with its ASCII letters in upper case: names of parameters, columns
// and generators compare this way.
std::string ToUpperAscii(std::string_view text);

// A character that may appear in a parameter or generator name: ASCII
// letters and digits, "_" and "$".
bool IsSqlNameChar(char c);

}  // namespace veltramonde
