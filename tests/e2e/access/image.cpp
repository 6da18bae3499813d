#include "image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "poll.hpp"

namespace e2e::access {

std::optional<Image> capture(Display* dpy, Window w) {
  XWindowAttributes attrs;
  // XGetImage raises an X error on a window that is not viewable, so the map state is checked
  // first.
  if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable)
    return std::nullopt;
  XImage* xi = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!xi)
    return std::nullopt;
  Image out{attrs.width, attrs.height, {}};
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(xi, x, y);
      uint8_t* d = out.at(x, y);
      // The shifts fit a visual with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
      // pixel 0x336699 gives 0x33, 0x66, 0x99.
      d[0] = (p & xi->red_mask) >> 16;
      d[1] = (p & xi->green_mask) >> 8;
      d[2] = p & xi->blue_mask;
    }
  XDestroyImage(xi);
  return out;
}

std::optional<Image> capture_stable(Display* dpy, Window w) {
  std::optional<Image> last, now;
  poll_until([&] {
    // The previous capture becomes the reference for the next, so success takes at least two
    // rounds, and a failed capture starts the pairing again.
    last = std::move(now);
    now = capture(dpy, w);
    return now && last && *now == *last;
  });
  // The poll's own result is not used. Checking the pair again gives nullopt if polling ended
  // without a match.
  return now && last && *now == *last ? now : std::nullopt;
}

bool write_png(const std::string& path, const Image& image) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here with a non-zero value, which skips the body,
  // leaves ok false and still reaches the cleanup below.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
      png_write_row(png, image.at(0, y));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

std::optional<Image> read_png(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::optional<Image> out;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    // Whatever the file holds, read it as 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Puts the conversions into effect, so that each row is width * 3 bytes, as the buffer below
    // is sized.
    png_read_update_info(png, info);
    Image image{static_cast<int>(png_get_image_width(png, info)),
                static_cast<int>(png_get_image_height(png, info)),
                {}};
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
      png_read_row(png, image.at(0, y), nullptr);
    out = std::move(image);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

std::string difference(const Image& want, const Image& got) {
  std::ostringstream why;
  if (want.width != got.width || want.height != got.height) {
    why << "size " << got.width << "x" << got.height << ", expected " << want.width << "x"
        << want.height;
    return why.str();
  }
  long changed = 0;
  // The box starts inverted, so the first changed pixel sets all four edges.
  int x0 = want.width, y0 = want.height, x1 = -1, y1 = -1;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      const uint8_t *a = want.at(x, y), *b = got.at(x, y);
      int d = 0;
      // The largest channel difference decides: (100, 100, 100) against (130, 60, 59) gives 41 and
      // counts as changed, while 40 would not.
      for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(a[c]) - int(b[c])));
      if (d > kChannelSlack) {
        ++changed;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  // For a picture of 494x377, or 186238 pixels, 93 changed pixels still match and 94 do not.
  const double share = double(changed) / (double(want.width) * want.height);
  if (share <= kChangedShare)
    return {};
  why << changed << " pixels changed (" << share * 100 << "%) within x " << x0 << ".." << x1
      << ", y " << y0 << ".." << y1;
  return why.str();
}

bool rewrites_reference(const std::optional<Image>& reference, const Image& got) {
  return !reference || !difference(*reference, got).empty();
}

namespace {
// Undoes the sRGB curve for each channel before weighting; black gives 0 and white gives 1.
double luminance(const uint8_t* p) {
  auto lin = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
}
} // namespace

Legibility legibility(const Image& image, Rect r) {
  Legibility out;
  // Clips the rectangle to the picture. One wholly outside leaves counts empty and returns the
  // defaults: contrast 1 and no ink.
  const int xa = std::max(r.x, 0), ya = std::max(r.y, 0);
  const int xb = std::min(r.x + r.width, image.width), yb = std::min(r.y + r.height, image.height);
  std::map<uint32_t, int> counts;
  for (int y = ya; y < yb; ++y)
    for (int x = xa; x < xb; ++x) {
      const uint8_t* p = image.at(x, y);
      ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
    }
  if (counts.empty())
    return out;
  // On a tie the lowest RGB value wins, because the map is ordered and max_element keeps the first
  // maximum.
  const uint32_t bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->first;
  const uint8_t bgp[3] = {uint8_t(bg >> 16), uint8_t(bg >> 8), uint8_t(bg)};
  const double lb = luminance(bgp);
  std::set<int> columns;
  for (int y = ya; y < yb; ++y)
    for (int x = xa; x < xb; ++x) {
      const double l = luminance(image.at(x, y));
      // Lighter over darker, so light text on dark scores the same as the reverse; black against
      // white gives 1.05 / 0.05 = 21.
      const double ratio = (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05);
      out.contrast = std::max(out.contrast, ratio);
      // Ink: clearly apart from the background, not an antialiasing fringe.
      if (ratio >= 2.0) {
        ++out.ink_pixels;
        columns.insert(x);
      }
    }
  out.ink_columns = static_cast<int>(columns.size());
  return out;
}

} // namespace e2e::access
