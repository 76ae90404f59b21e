#pragma once
// The binding QR code as SVG text, made here rather than fetched, and only for the service's
// own binding links.
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "service/qr_code.hpp"

namespace mv {

inline constexpr int QR_MIN_SIZE_PX = 200;

// Pixels per module: enough for the symbol plus a 4-module quiet zone each side to reach
// QR_MIN_SIZE_PX (the quiet zone itself is the page's margin, not drawn).
int qr_module_px(int width);

std::string qr_svg_text(const QrSymbol& symbol);

Result<nlohmann::ordered_json> qr_svg(const std::string& text);

}  // namespace mv
