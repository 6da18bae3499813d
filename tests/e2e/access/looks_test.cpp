// Sizes, legibility and pictures of every window at each scale and theme.
// Reference pictures live in fixtures/screens/; TWOFORMS_BLESS=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "cases.hpp"
#include "image.hpp"
#include "layout.hpp"
#include "session.hpp"
#include "tree.hpp"

namespace e2e::access {
namespace {

struct LookCase : Labelled {
  int scale;
  const char* theme; // GTK_THEME, or nullptr for the default
  bool has_pictures; // compared with fixtures/screens/<window>@<scale>x.png
};

// WCAG's minimum for normal text.
constexpr double kMinContrast = 4.5;

class Looks : public ::testing::TestWithParam<LookCase> {
protected:
  static Env env() {
    Env e;
    if (GetParam().theme)
      e.emplace_back("GTK_THEME", GetParam().theme);
    return e;
  }

  // The client area is the window definition's size in device pixels.
  void expect_client(Window w, Size client) {
    EXPECT_EQ(s_.x().client_rect(w).size(),
              (Size{client.width * s_.scale(), client.height * s_.scale()}));
  }

  // Each control sits where the definition puts it, and its text stands out from its face.
  void expect_controls(Window w, const platform::TWindowDefinition& form, const Image& shot) {
    for (const platform::TControlDefinition& control : form.Controls) {
      const std::string name(control.Name);
      SCOPED_TRACE(name);
      const int k = s_.scale();
      const Rect at = rect_of(control);
      Acc widget = s_.widget(std::string(form.Caption), name);
      ASSERT_TRUE(widget) << "no " << name;
      auto r = s_.device_rect(w, widget.get());
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, (Rect{at.x * k, at.y * k, at.width * k, at.height * k}));
      if (control.Caption.empty())
        continue;
      // Inside the border and the focus ring, where only the text is drawn.
      const Rect face{r->x + 6 * k, r->y + 6 * k, r->width - 12 * k, r->height - 12 * k};
      const Legibility l = legibility(shot, face);
      EXPECT_GE(l.contrast, kMinContrast) << "text hard to read";
      // "Button1" takes about half the face; a clipped or missing text far less.
      EXPECT_GE(l.ink_columns, face.width / 3) << "text clipped or missing";
    }
  }

  // Compares with the reference picture; when blessing, writes it if it differs.
  void expect_picture(const std::string& window, const Image& shot) {
    if (!GetParam().has_pictures)
      return;
    const std::string path =
        fixture_path("screens/" + window + "@" + std::to_string(s_.scale()) + "x.png");
    const std::optional<Image> want = read_png(path);
    if (!blessing()) {
      ASSERT_TRUE(want) << "no reference " << path << " (bless with TWOFORMS_BLESS=1)";
    }
    // The window may still be repainting (focus, hover) when first captured.
    Image last = shot;
    if (want)
      poll_until([&] {
        if (auto now = capture(s_.x().display(), window_of_.at(window)))
          last = *now;
        return difference(*want, last).empty();
      });
    if (blessing()) {
      if (rewrites_reference(want, last)) {
        ASSERT_TRUE(write_png(path, last)) << path;
      }
      return;
    }
    if (const std::string why = difference(*want, last); !why.empty()) {
      write_png(::testing::TempDir() + window + "-actual.png", last);
      ADD_FAILURE() << window << " differs from " << path << ": " << why;
    }
  }

  std::map<std::string, Window> window_of_;

  std::optional<Image> shoot(Window w) {
    // Nothing may move under the pointer, which would repaint a hover.
    s_.x().sync();
    return capture_stable(s_.x().display(), w);
  }

  Session s_{env(), GetParam().scale};
};

TEST_P(Looks, EveryWindowKeepsItsSizesAndReadableText) {
  // The windows the session goes through, in its order; each as its definition lays it out.
  const struct {
    const platform::TWindowDefinition& definition;
    const char* picture;
    Window (Session::*open)(); // brings the window up
  } forms[] = {
      {window_named("Form1"), "form1", &Session::form1},
      {window_named("Form2"), "form2", &Session::form2},
  };
  Window form2 = 0;
  for (const auto& form : forms) {
    const std::string title(form.definition.Caption);
    SCOPED_TRACE(title);
    const Window window = (s_.*form.open)();
    ASSERT_NE(window, 0u);
    expect_client(window, client_of(form.definition));
    auto shot = shoot(window);
    ASSERT_TRUE(shot) << title << " never drew a steady picture";
    expect_controls(window, form.definition, *shot);
    window_of_[form.picture] = window;
    expect_picture(form.picture, *shot);
    form2 = window;
  }
  const Window dialog = s_.dialog();
  ASSERT_NE(dialog, 0u);
  {
    SCOPED_TRACE("prompt");
    // Leave the pointer off the dialog's buttons: no hover in the picture.
    const Rect f2 = s_.x().client_rect(form2);
    s_.x().click_at(f2.x + 2, f2.y + 2, 0);
    auto shot = shoot(dialog);
    ASSERT_TRUE(shot) << "the prompt never drew a steady picture";
    for (const char* name : {"OK", "Cancel"}) {
      Acc button = s_.widget("dd", name);
      auto r = s_.device_rect(dialog, button.get());
      ASSERT_TRUE(r) << "no " << name;
      const int k = s_.scale();
      const Legibility l = legibility(
          *shot, Rect{r->x + 6 * k, r->y + 6 * k, r->width - 12 * k, r->height - 12 * k});
      EXPECT_GE(l.contrast, kMinContrast) << name << " hard to read";
      EXPECT_GT(l.ink_pixels, 0) << name << " shows no text";
    }
    window_of_["dialog"] = dialog;
    expect_picture("dialog", *shot);
  }
  EXPECT_TRUE(s_.dismiss());
  EXPECT_EQ(s_.app().log(), "") << "the toolkit complained";
}

const LookCase kLooks[] = {
    {"default_scale1", 1, nullptr, true},
    {"default_scale2", 2, nullptr, true},
    {"adwaita_dark", 1, "Adwaita:dark", false},
    {"high_contrast", 1, "HighContrast", false},
    {"high_contrast_scale2", 2, "HighContrast", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Looks, ::testing::ValuesIn(kLooks), by_label);

// Pictures of Form1 as a test may draw them, from its reference: the same with its button's
// edges a little smoothed, with the button two pixels further right, with the button gone.
struct Variants {
  Image fringe, moved, missing;
};

Variants variants_of(const Image& form1, const Rect& button) {
  Variants v{form1, form1, form1};
  // Every 20th pixel of the button nudged by a little: edge smoothing.
  for (int y = button.y; y < button.y + button.height; ++y)
    for (int x = button.x + y % 20; x < button.x + button.width; x += 20)
      for (int c = 0; c < 3; ++c)
        v.fringe.at(x, y)[c] = static_cast<uint8_t>(std::clamp(v.fringe.at(x, y)[c] + 30, 0, 255));
  for (int y = button.y; y < button.y + button.height; ++y)
    for (int x = button.x + button.width + 1; x >= button.x; --x)
      std::copy_n(form1.at(x - 2, y), 3, v.moved.at(x, y));
  // The window's background in its place.
  for (int y = button.y; y < button.y + button.height; ++y)
    for (int x = button.x; x < button.x + button.width; ++x)
      std::copy_n(form1.at(10, 10), 3, v.missing.at(x, y));
  return v;
}

// The picture comparison must let through what antialiasing changes and
// catch a control that moved, shrank or vanished.
TEST(PictureTolerance, CatchesAMovedButtonButNotFringeNoise) {
  auto form1 = read_png(fixture_path("screens/form1@1x.png"));
  ASSERT_TRUE(form1) << "no reference picture of Form1";
  const Variants v = variants_of(*form1, kButton1);
  EXPECT_EQ(difference(*form1, v.fringe), "");
  EXPECT_NE(difference(*form1, v.moved), "");
  EXPECT_NE(difference(*form1, v.missing), "");
}

// Blessing writes a picture only where the comparison would fail, so that it leaves the
// references of windows that did not change as they are.
TEST(PictureTolerance, BlessingRewritesOnlyWhatDiffersBeyondTheTolerance) {
  auto form1 = read_png(fixture_path("screens/form1@1x.png"));
  ASSERT_TRUE(form1) << "no reference picture of Form1";
  const Variants v = variants_of(*form1, kButton1);
  EXPECT_FALSE(rewrites_reference(*form1, *form1));
  EXPECT_FALSE(rewrites_reference(*form1, v.fringe));
  EXPECT_TRUE(rewrites_reference(*form1, v.moved));
  EXPECT_TRUE(rewrites_reference(*form1, v.missing));
  EXPECT_TRUE(rewrites_reference(std::nullopt, *form1)) << "a missing reference is written";
  Image wider{form1->width + 1, form1->height, {}};
  wider.rgb.resize(static_cast<size_t>(wider.width) * wider.height * 3);
  EXPECT_TRUE(rewrites_reference(*form1, wider)) << "a picture of another size is written";
}

} // namespace
} // namespace e2e::access
