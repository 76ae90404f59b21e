/*
 * Turns a binding link into a QR symbol and draws it as one SVG path on a white background. Text
 * that does not begin with the service's binding prefix is refused before any encoding.
 */
#include "service/qr_svg.hpp"

#include <algorithm>

#include "build_settings.hpp"

namespace mv {

int qr_module_px(int width) {
  int with_quiet_zone = width + 8;
  // Rounds up: width 21 gives 29 with the quiet zone, (200 + 28) / 29 = 7, and 7 * 29 = 203
  // reaches 200.
  return std::max(1, (QR_MIN_SIZE_PX + with_quiet_zone - 1) / with_quiet_zone);
}

std::string qr_svg_text(const QrSymbol& symbol) {
  const int u = qr_module_px(symbol.width);
  const std::string size = std::to_string(u * symbol.width);
  const std::string unit = std::to_string(u);
  std::string svg =
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
      size + R"(" height=")" + size + R"(" viewBox="0 0 )" + size + " " + size +
      R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + size + R"(" height=")" +
      size + R"(" fill="#fff"/><path fill="#000" d=")";
  for (int row = 0; row < symbol.width; ++row) {
    const std::string y = std::to_string(row * u);
    for (int column = 0; column < symbol.width; ++column) {
      if (!symbol.is_dark(row, column)) continue;
      const std::string x = std::to_string(column * u);
      // A dark module is a square drawn by relative h and v, then absolute H and V back to its
      // corner.
      svg += "M" + x + " " + y + "h" + unit + "v" + unit + "H" + x + "V" + y;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

Result<nlohmann::ordered_json> qr_svg(const std::string& text) {
  const std::string prefix = std::string(build::SERVICE_ORIGIN) + "/d/pet?b=";
  if (!text.starts_with(prefix)) return fail("只能生成桌面绑定二维码");
  auto symbol = encode_qr(text);
  if (!symbol) return fail(symbol.error());
  return nlohmann::ordered_json(qr_svg_text(*symbol));
}

}  // namespace mv
