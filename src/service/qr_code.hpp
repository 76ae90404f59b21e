#pragma once
// QR code symbols at error-correction level M in the smallest version that holds the text.
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace mv {

struct QrSymbol {
  int version = 0;
  int width = 0;           // modules per side
  std::vector<bool> dark;  // row by row from the top left
  bool is_dark(int row, int column) const {
    return dark[static_cast<std::size_t>(row * width + column)];
  }
};

// Fails with "data too long" when even version 40 cannot hold the text.
Result<QrSymbol> encode_qr(std::string_view text);

}  // namespace mv
