#include "common/text.hpp"

namespace mv {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is malformed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

// Bytes of a maximal prefix of an ill-formed sequence (at least 1), so each is one U+FFFD.
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  while (n < 4 && i + n < s.size()) {
    std::string_view probe = s.substr(i, n + 1);
    // A longer prefix is still a valid start only if some completion would make it valid.
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned char next = static_cast<unsigned char>(probe.back());
    bool cont = next >= 0x80 && next <= 0xBF;
    if (!cont) break;
    if (n == 1) {
      if (c == 0xE0 && next < 0xA0) break;
      if (c == 0xED && next > 0x9F) break;
      if (c == 0xF0 && next < 0x90) break;
      if (c == 0xF4 && next > 0x8F) break;
      if (c < 0xE0 || c > 0xF4) break;
    }
    if ((c >= 0xE0 && c <= 0xEF && n + 1 >= 3) || (c >= 0xF0 && n + 1 >= 4)) break;
    ++n;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += ill_formed_length(s, i);
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string cut_code_points(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < max_chars) {
    std::size_t len = sequence_length(s, i);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace mv
