#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "x11.hpp"

namespace e2e::access {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb; // row-major, 3 bytes a pixel
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  bool operator==(const Image&) const = default;
};

// The client area of w as the X server holds it (w must be unobscured).
std::optional<Image> capture(Display* dpy, Window w);
// Polls until two captures in a row agree, so a half-drawn frame is never used.
std::optional<Image> capture_stable(Display* dpy, Window w);

bool write_png(const std::string& path, const Image& image);
std::optional<Image> read_png(const std::string& path);

// Why two pictures of the same thing differ more than antialiasing can
// explain, or "" if they match: a pixel counts as changed when a channel
// moves by more than kChannelSlack, and the pictures differ when more than
// kChangedShare of the pixels changed.
inline constexpr int kChannelSlack = 40;
inline constexpr double kChangedShare = 0.0005;
std::string difference(const Image& want, const Image& got);

// Whether blessing writes `got` over the reference: when there is none or the two differ as
// above. A picture within the tolerance leaves the reference as it is.
bool rewrites_reference(const std::optional<Image>& reference, const Image& got);

// WCAG relative luminance contrast of the most distinct pixel in rect against
// the rect's commonest colour (the background), and how many pixels stand
// out from that background at all.
struct Legibility {
  double contrast = 1.0;
  int ink_pixels = 0;
  int ink_columns = 0; // distinct columns holding ink: a clipped text has few
};
Legibility legibility(const Image& image, Rect rect);

} // namespace e2e::access
