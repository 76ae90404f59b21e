/*
 * Checks the QR code from text to picture: which texts qr_svg accepts, which version encode_qr
 * picks, and how the symbol's dark modules become an SVG path. Test texts start from PREFIX and
 * are padded or extended to reach a chosen length or mix of encodings. Expected versions and sizes
 * come from capacity figures and arithmetic, while the path is compared module by module with the
 * symbol encode_qr returns for the same text. The last test closes the loop by rasterising the SVG
 * and decoding it with external tools, and is skipped where they are missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "build_settings.hpp"
#include "service/qr_svg.hpp"

namespace mv {
namespace {

// The origin is a build setting, so its length may vary; the lengths below are worked out from
// PREFIX.size().
const std::string PREFIX = std::string(build::SERVICE_ORIGIN) + "/d/pet?b=";

// The prefix padded with lower-case letters (byte mode only) to `total` bytes.
std::string link_of_length(std::size_t total) {
  // Needs total >= PREFIX.size(): the subtraction is unsigned and would wrap to a huge count.
  return PREFIX + std::string(total - PREFIX.size(), 'k');
}

// A failure is recorded but does not end the test; the caller goes on with an empty string.
std::string svg_of(const std::string& text) {
  auto svg = qr_svg(text);
  EXPECT_TRUE(svg.ok()) << (svg.ok() ? "" : svg.error());
  return svg.ok() ? svg->get<std::string>() : "";
}

// size is the side of the whole picture. The text stops inside the open d attribute, so a test can
// append the first path commands to it.
std::string head_for(int size) {
  std::string s = std::to_string(size);
  return R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
         s + R"(" height=")" + s + R"(" viewBox="0 0 )" + s + " " + s +
         R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + s + R"(" height=")" + s +
         R"(" fill="#fff"/><path fill="#000" d=")";
}

// What a phone reads from the picture, through a rasteriser and a real decoder.
std::string decode_svg(const std::string& svg) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "mvqr-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  std::ofstream(dir / "code.svg") << svg;
  // The path starts at 0 0 without a margin, so the border supplies the white zone a decoder needs
  // around the code. If convert fails, && skips zbarimg and the result is empty.
  std::string command = "convert -background white svg:" + (dir / "code.svg").string() +
                        " -bordercolor white -border 40 " + (dir / "code.png").string() +
                        " 2>/dev/null && zbarimg --raw -q " + (dir / "code.png").string();
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  fs::remove_all(dir);
  // zbarimg ends its output with a line break that is not part of the text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool have_decoder() {
  return std::system("command -v convert >/dev/null && command -v zbarimg >/dev/null") == 0;
}

TEST(QrSvg, OnlyTheServiceBindingLinkIsEncoded) {
  std::string host_upper = PREFIX;
  for (std::size_t i = 8; i < host_upper.find('/', 8); ++i)
    host_upper[i] = static_cast<char>(std::toupper(host_upper[i]));
  const std::string refused[] = {
      host_upper + "abc",
      "https://other.example/d/pet?b=abc",
      "http://" + PREFIX.substr(8) + "abc",
      std::string(build::SERVICE_ORIGIN) + "/d/pets?b=abc",
      std::string(build::SERVICE_ORIGIN) + "/d/pet?c=abc",
      " " + PREFIX + "abc",
      PREFIX.substr(0, PREFIX.size() - 1),
      "",
  };
  for (const auto& text : refused) {
    auto svg = qr_svg(text);
    ASSERT_FALSE(svg.ok()) << text;
    EXPECT_EQ(svg.error(), "只能生成桌面绑定二维码");
  }
  EXPECT_TRUE(qr_svg(PREFIX).ok()) << "an empty code is still a binding link";
}

TEST(QrSvg, ModuleSizeAndVersionFollowTheTextLength) {
  // Byte-mode capacities at level M: v3 42, v4 62, v5 84, v6 106 bytes.
  struct Case {
    std::size_t bytes;
    int version, size;
  };
  // Pairs on either side of a capacity limit. The sizes fit a module side of 200 / (width + 8)
  // rounded up: 42 bytes give 29 modules, 200 / 37 becomes 6, and 6 * 29 = 174. One byte more
  // gives 33 modules of side 5, so the picture shrinks to 165.
  const Case cases[] = {{42, 3, 174}, {43, 4, 165}, {50, 4, 165}, {62, 4, 165},
                        {63, 5, 185}, {84, 5, 185}, {85, 6, 205}, {107, 7, 180}};
  for (const auto& c : cases) {
    // With a long origin the prefix alone may exceed a small case, which link_of_length could not
    // build.
    if (c.bytes < PREFIX.size()) continue;
    std::string text = link_of_length(c.bytes);
    auto symbol = encode_qr(text);
    ASSERT_TRUE(symbol.ok());
    EXPECT_EQ(symbol->version, c.version) << c.bytes << " bytes";
    EXPECT_EQ(symbol->width, 17 + 4 * c.version);
    EXPECT_TRUE(svg_of(text).starts_with(head_for(c.size))) << c.bytes << " bytes";
  }
}

TEST(QrSvg, PathDrawsEachDarkModuleInReadingOrder) {
  std::string text = link_of_length(50);
  std::string svg = svg_of(text);
  std::string head = head_for(165);
  // The finder pattern's top row makes the first two modules dark. Each square goes right 5 and
  // down 5, then back with absolute H and V to its own corner.
  ASSERT_TRUE(svg.starts_with(head + "M0 0h5v5H0V0M5 0h5v5H5V0")) << svg.substr(0, 400);
  ASSERT_TRUE(svg.ends_with(R"("/></svg>)"));
  EXPECT_EQ(svg.find('\n'), std::string::npos);

  auto symbol = encode_qr(text);
  ASSERT_TRUE(symbol.ok());
  // 9 is the length of the closing "/></svg> including its quote.
  std::string path = svg.substr(head.size(), svg.size() - head.size() - 9);
  std::regex piece(R"(M(\d+) (\d+)h5v5H(\d+)V(\d+))");
  std::vector<std::pair<int, int>> drawn;
  for (auto it = std::sregex_iterator(path.begin(), path.end(), piece);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[3]);
    EXPECT_EQ((*it)[2], (*it)[4]);
    // Stored as row, column, so y comes first: M10 5 becomes row 1, column 2.
    drawn.emplace_back(std::stoi((*it)[2]) / 5, std::stoi((*it)[1]) / 5);
  }
  std::vector<std::pair<int, int>> expected;
  for (int r = 0; r < symbol->width; ++r)
    for (int c = 0; c < symbol->width; ++c)
      if (symbol->is_dark(r, c)) expected.emplace_back(r, c);
  // Comparing the lists in sequence checks the drawing order as well as the set of modules.
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(svg_of(text), svg) << "same text, same picture";
}

TEST(QrSvg, MixedTextTakesTheSmallestVersionItsBestSplitAllows) {
  // The prefix goes in byte mode (4 + 8 bits of header, 8 per byte in versions 1-9); a run of
  // digits in numeric mode costs 4 + 10 bits of header, 10 per three digits, 7 for two, 4 for
  // one. Byte mode alone would need a larger version in both cases.
  const int p = static_cast<int>(PREFIX.size());
  struct Case {
    std::string code;
    int bits;
  };
  // Nine digits cost 14 + 30 = 44 bits in numeric mode against 72 as bytes. 110 digits are 36
  // groups of three and a pair, hence 36 * 10 + 7.
  const Case cases[] = {
      {"Q" + std::string(9, '7'), 4 + 8 + 8 * (p + 1) + 4 + 10 + 3 * 10},
      {std::string(110, '7'), 4 + 8 + 8 * p + 4 + 10 + 36 * 10 + 7},
  };
  // Level-M data capacity in bits of versions 1 to 9.
  const int capacity[] = {128, 224, 352, 512, 688, 864, 992, 1232, 1456};
  for (const auto& c : cases) {
    // Climbs to the first version that holds the bits. The larger case needs 393 + 8 * p bits, so
    // the table's 1456 suffice for a prefix of up to 132 bytes.
    int expected = 1;
    while (capacity[expected - 1] < c.bits) ++expected;
    auto symbol = encode_qr(PREFIX + c.code);
    ASSERT_TRUE(symbol.ok());
    EXPECT_EQ(symbol->version, expected) << c.code << ": " << c.bits << " bits";
  }
}

TEST(QrSvg, LongestTextFillsVersionForty) {
  // Version 40-M holds 2331 bytes in byte mode; u = ceil(200 / 185) = 2.
  std::string longest = link_of_length(2331);
  auto symbol = encode_qr(longest);
  ASSERT_TRUE(symbol.ok());
  EXPECT_EQ(symbol->version, 40);
  EXPECT_TRUE(svg_of(longest).starts_with(head_for(354)));

  auto too_long = qr_svg(longest + "k");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "data too long");
  // Numeric mode does not rescue this one: 20000 digits need over 66,000 bits, while 2331 bytes
  // are 18,648.
  EXPECT_FALSE(qr_svg(PREFIX + std::string(20000, '1')).ok());
}

TEST(QrSvg, DecodersReadBackTheText) {
  if (!have_decoder()) GTEST_SKIP() << "convert or zbarimg missing";
  const std::string texts[] = {
      PREFIX,
      link_of_length(50),
      PREFIX + "AB12CD34EF",
      PREFIX + "0123456789012345678901234567890123456789",
      PREFIX + "MIXED-CASE:" + std::string(40, '9') + "tail",
      PREFIX + "Q" + std::string(9, '7'),
      link_of_length(600),
  };
  // The texts mix letters, digits and long digit runs, so a wrong switch between encodings would
  // show as altered text.
  for (const auto& text : texts) EXPECT_EQ(decode_svg(svg_of(text)), text);
}

}  // namespace
}  // namespace mv
