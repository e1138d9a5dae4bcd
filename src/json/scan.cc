/*
 * Builds the error texts that the scanner and Writer::Raw report: a syntax error naming the
 * offending byte and its offset, and a depth error.
 */
#include "json/scan.h"

#include "bytes/bytes.h"

namespace ostravel::json::internal {

std::string SyntaxErrorText(std::string_view s, size_t pos, std::string_view context) {
  // A position at or past the end means the input stopped early, so there is no byte to name.
  if (pos >= s.size()) return "unexpected end of JSON input";
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  std::string msg = "invalid character '";
  if (c == '\'') {
    msg += "\\'";
  } else if (c == '\t') {
    msg += "\\t";
  } else if (c == '\n') {
    msg += "\\n";
  } else if (c == '\r') {
    msg += "\\r";
  } else if (c >= 0x20 && c < 0x7F) {
    msg.push_back(static_cast<char>(c));
  } else {
    char hex[2];
    bytes::PutHexByte(hex, c);
    msg += "\\x";
    msg.append(hex, 2);
  }
  msg += "' ";
  msg += context;
  msg += " at offset ";
  msg += std::to_string(pos);
  return msg;
}

std::string DepthErrorText(size_t pos, int max_depth) {
  return "exceeded max depth of " + std::to_string(max_depth) + " at offset " + std::to_string(pos);
}

}  // namespace ostravel::json::internal
