#include "service/qr_code.hpp"

#include <qrencode.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace mv {
namespace {

enum Mode { NUMERIC, ALPHANUMERIC, BYTE };

struct Segment {
  Mode mode;
  std::string_view data;
};

// Versions share character-count lengths in three ranges; the best split differs per range.
struct VersionRange {
  int first, last;
  std::array<int, 3> count_bits;  // numeric, alphanumeric, byte
};
constexpr std::array<VersionRange, 3> RANGES{
    {{1, 9, {10, 9, 8}}, {10, 26, {12, 11, 16}}, {27, 40, {14, 13, 16}}}};

// Nothing longer fits version 40 in any mode.
constexpr std::size_t MAX_CHARS = 7089;

bool is_numeric(char c) { return c >= '0' && c <= '9'; }
bool is_alphanumeric(char c) {
  return is_numeric(c) || (c >= 'A' && c <= 'Z') || (c != '\0' && std::strchr(" $%*+-./:", c));
}

// States of the cheapest-split search: the mode of the current segment and how many of its
// characters are still waiting to complete a group (3 digits share 10 bits, 2 letters 11).
enum State { N0, N1, N2, A0, A1, B0, STATES };
constexpr std::array<Mode, STATES> STATE_MODE{NUMERIC,      NUMERIC,      NUMERIC,
                                              ALPHANUMERIC, ALPHANUMERIC, BYTE};

// Bits one more character costs in a segment whose last character left it in `from`, and the
// state after it.
std::pair<int, State> extend(State from) {
  switch (from) {
    case N0:
      return {4, N1};
    case N1:
      return {3, N2};
    case N2:
      return {3, N0};
    case A0:
      return {6, A1};
    case A1:
      return {5, A0};
    default:
      return {8, B0};
  }
}
State segment_start(Mode m) { return m == NUMERIC ? N0 : m == ALPHANUMERIC ? A0 : B0; }

bool allowed(Mode m, char c) {
  return m == BYTE || (m == NUMERIC ? is_numeric(c) : is_alphanumeric(c));
}

// The split into segments with the fewest bits for versions of one range.
std::vector<Segment> cheapest_split(std::string_view text, const VersionRange& range) {
  const std::size_t n = text.size();
  constexpr int NONE = std::numeric_limits<int>::max() / 2;
  std::vector<std::array<int, STATES>> cost(n + 1);
  std::vector<std::array<int, STATES>> came_from(n + 1);
  for (auto& c : cost) c.fill(NONE);
  for (std::size_t i = 0; i < n; ++i) {
    for (int to_mode = NUMERIC; to_mode <= BYTE; ++to_mode) {
      Mode m = static_cast<Mode>(to_mode);
      if (!allowed(m, text[i])) continue;
      // A new segment of mode m, after any state (or at the start).
      int best_before = i == 0 ? 0 : NONE;
      int best_state = -1;
      if (i > 0)
        for (int s = 0; s < STATES; ++s)
          if (cost[i][s] < best_before) best_before = cost[i][s], best_state = s;
      auto [first_bits, first_state] = extend(segment_start(m));
      int start_cost = best_before + 4 + range.count_bits[m] + first_bits;
      if (start_cost < cost[i + 1][first_state])
        cost[i + 1][first_state] = start_cost, came_from[i + 1][first_state] = best_state;
      // Or the same segment going on.
      if (i == 0) continue;
      for (int s = 0; s < STATES; ++s) {
        if (STATE_MODE[s] != m || cost[i][s] >= NONE) continue;
        auto [bits, next] = extend(static_cast<State>(s));
        if (cost[i][s] + bits < cost[i + 1][next])
          cost[i + 1][next] = cost[i][s] + bits, came_from[i + 1][next] = s;
      }
    }
  }
  // Walk back to a mode per character, then join runs of one mode.
  std::vector<Mode> modes(n);
  int state = 0;
  for (int s = 1; s < STATES; ++s)
    if (cost[n][s] < cost[n][state]) state = s;
  for (std::size_t i = n; i > 0; --i) {
    modes[i - 1] = STATE_MODE[state];
    state = came_from[i][state];
  }
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && modes[j] == modes[i]) ++j;
    segments.push_back({modes[i], text.substr(i, j - i)});
    i = j;
  }
  return segments;
}

struct InputDeleter {
  void operator()(QRinput* p) const { QRinput_free(p); }
};
struct CodeDeleter {
  void operator()(QRcode* p) const { QRcode_free(p); }
};
using Code = std::unique_ptr<QRcode, CodeDeleter>;

constexpr QRencodeMode LIBRARY_MODE[] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8};

// The library picks the smallest version, no smaller than `first`, for exactly these segments.
Result<Code> encode_segments(const std::vector<Segment>& segments, int first) {
  std::unique_ptr<QRinput, InputDeleter> input(QRinput_new2(first, QR_ECLEVEL_M));
  if (!input) return fail(std::strerror(errno));
  for (const Segment& s : segments) {
    auto bytes = reinterpret_cast<const unsigned char*>(s.data.data());
    if (QRinput_append(input.get(), LIBRARY_MODE[s.mode], static_cast<int>(s.data.size()), bytes) !=
        0)
      return fail(std::strerror(errno));
  }
  errno = 0;
  Code code(QRcode_encodeInput(input.get()));
  if (!code) return fail(errno == ERANGE ? "data too long" : std::strerror(errno));
  return code;
}

}  // namespace

Result<QrSymbol> encode_qr(std::string_view text) {
  if (text.size() > MAX_CHARS) return fail("data too long");
  std::string last_error = "data too long";
  for (const VersionRange& range : RANGES) {
    auto code = encode_segments(cheapest_split(text, range), range.first);
    if (!code) {
      last_error = code.error();
      continue;
    }
    if ((*code)->version > range.last) continue;
    QrSymbol symbol;
    symbol.version = (*code)->version;
    symbol.width = (*code)->width;
    symbol.dark.resize(static_cast<std::size_t>(symbol.width) * symbol.width);
    for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (*code)->data[i] & 1;
    return symbol;
  }
  return fail(last_error);
}

}  // namespace mv
