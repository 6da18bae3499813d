// Hostile input: huge and exotic pastes and typing into the prompt's field,
// held keys and rapid clicks on Button1 (double and triple clicks are among
// the forms tests' presses), input aimed around the modal prompt.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <fstream>
#include <memory>

#include "cases.hpp"
#include "robustness.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

// One program for the prompt tests, brought back to "Form2 shown" each time.
class Prompt : public ::testing::Test {
protected:
  static void TearDownTestSuite() { app_.reset(); }
  void SetUp() override {
    if (!app_ || !app_->process().alive() || !x().dialogs(app_->pid()).empty()) {
      app_ = std::make_unique<Twoforms>();
      ASSERT_NE(press_button1(x(), app_->pid()), 0u);
    }
    form2_ = viewable_titled(x(), app_->pid(), "Form2");
    ASSERT_NE(form2_, 0u);
    open();
  }
  // Opens the prompt and waits for its field to have the focus.
  void open() {
    dialog_ = open_prompt(x(), app_->pid(), form2_);
    ASSERT_NE(dialog_, 0u);
    ASSERT_TRUE(poll_until([&] {
      Acc d = app_->dialog_acc("dd");
      field_ = d ? a11y::find(d.get(), a11y::is_text_field) : nullptr;
      return field_ && a11y::has_state(field_.get(), ATSPI_STATE_FOCUSED);
    })) << "no focused field in the prompt";
  }
  void TearDown() override {
    if (app_ && x().exists(dialog_) && x().viewable(dialog_)) {
      x().key("Escape");
      poll_until([&] { return !x().exists(dialog_) || !x().viewable(dialog_); });
    }
  }
  static X11& x() { return app_->x(); }
  std::string field_text() { return a11y::text(field_.get()).value_or("<unreadable>"); }
  // The field's text once `settled` holds for it and the program answers.
  std::string text_after(const std::function<bool(const std::string&)>& settled) {
    std::string t;
    poll_until([&] { return settled(t = field_text()); });
    EXPECT_TRUE(app_->settle()) << "program stopped answering";
    return field_text();
  }

  static std::unique_ptr<Twoforms> app_;
  Window form2_ = 0, dialog_ = 0;
  Acc field_;
};
std::unique_ptr<Twoforms> Prompt::app_;

// The CLIPBOARD served by xclip, which answers large requests incrementally.
class Clipboard {
public:
  Clipboard(X11& x, const std::string& text) {
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    path_ = dir + "/clipboard.txt";
    std::ofstream(path_, std::ios::binary) << text;
    // Another owner first, so that "owned" below means xclip owns it.
    const Atom clipboard = XInternAtom(x.display(), "CLIPBOARD", False);
    XSetSelectionOwner(x.display(), clipboard, x.root(), CurrentTime);
    x.sync();
    SpawnOptions options;
    options.args = {"-quiet", "-selection", "clipboard", "-in", path_};
    xclip_ = std::make_unique<Process>("/usr/bin/xclip", options);
    owned_ = poll_until([&] {
               const Window owner = XGetSelectionOwner(x.display(), clipboard);
               return (owner != None && owner != x.root()) || !xclip_->alive();
             }) &&
             xclip_->alive();
  }
  ~Clipboard() { std::remove(path_.c_str()); }
  bool owned() const { return owned_; }

private:
  std::string path_;
  std::unique_ptr<Process> xclip_;
  bool owned_ = false;
};

std::string repeat(const std::string& unit, size_t count) {
  std::string s;
  s.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i)
    s += unit;
  return s;
}

struct PasteCase : Labelled {
  std::string text;
};

class Paste : public Prompt, public ::testing::WithParamInterface<PasteCase> {};

// The field keeps the first 255 characters (code points, not bytes).
TEST_P(Paste, KeepsFirst255Characters) {
  Clipboard clip(x(), GetParam().text);
  ASSERT_TRUE(clip.owned()) << "xclip did not take the clipboard";
  x().key("v", {"Control_L"});
  const std::string want = first_code_points(GetParam().text, 255);
  const std::string got = text_after([&](const std::string& t) { return t == want; });
  EXPECT_EQ(code_points(got), 255u) << got.size() << " bytes";
  EXPECT_TRUE(got == want) << "field holds something else than the first 255 characters";
  EXPECT_EQ(x().viewable_dialog(app_->pid(), form2_), dialog_);
}

const PasteCase kPastes[] = {
    {"ascii_1mib", repeat("0123456789abcdef", 1 << 16)},
    {"cjk", repeat("\u6F22\u5B57\u304B\u306A", 200)},               // 3 bytes each
    {"emoji", repeat("\U0001F600\U0001F680", 200)},                 // 4 bytes each
    {"hebrew_rtl", repeat("\u05E9\u05DC\u05D5\u05DD ", 100)},       // right-to-left
    {"arabic_rtl", repeat("\u0645\u0631\u062D\u0628\u0627 ", 100)}, // joined letters
    {"combining_marks", repeat("e\u0301a\u0308", 200)}, // base + mark: two characters each
    {"mixed_directions", repeat("abc \u05D0\u05D1\u05D2 \u0661\u0662 ", 60)},
};

INSTANTIATE_TEST_SUITE_P(Texts, Paste, ::testing::ValuesIn(kPastes), by_label);

// Typed past the field's limit, by a little and by far. One test runs the rows, each on a
// prompt of its own, before the others that reuse the program.
const struct TypingCase : Labelled {
  int keys;
} kTypings[] = {
    {"just_over_the_limit", 300},
    {"ten_thousand", 10000},
};

TEST_F(Prompt, TypedPastTheLimitKeepsTheFirst255Characters) {
  for (const TypingCase& row : kTypings) {
    SCOPED_TRACE(row.label);
    if (&row != kTypings) {
      ASSERT_NO_FATAL_FAILURE(open());
    }
    std::string typed;
    for (int i = 0; i < row.keys; ++i)
      typed += static_cast<char>('a' + i % 26);
    // Sent in batches, each handled before the next goes: a program that stops handling keys
    // fails on the batch where it stopped, however slowly a loaded machine gets through them
    // (each refused key still costs the program a round of work).
    const auto start = std::chrono::steady_clock::now();
    constexpr size_t kBatch = 100;
    for (size_t at = 0; at < typed.size(); at += kBatch) {
      x().type(typed.substr(at, kBatch));
      ASSERT_TRUE(x().ping(dialog_)) << "keys " << at << " to " << at + kBatch << " not handled";
    }
    std::cout << row.keys << " typed keys handled in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    // Home moves the caret to 0 once it is handled, after all the typing.
    x().key("Home");
    ASSERT_TRUE(poll_until([&] { return a11y::caret(field_.get()) == 0; }));
    ASSERT_TRUE(app_->settle());
    const std::string kept = field_text();
    EXPECT_EQ(kept.size(), 255u);
    EXPECT_EQ(kept, typed.substr(0, 255));
    x().key("Escape");
    ASSERT_TRUE(poll_until([&] { return !x().viewable(dialog_); })) << "Escape did not close it";
  }
}

// Clicks and keys aimed at Form2 and at where Form1 was do nothing to either while the prompt
// is open; Escape held down closes it once and opens nothing.
TEST_F(Prompt, OnlyThePromptTakesInputThenEscapeHeldClosesItOnce) {
  const Rect form2 = x().client_rect(form2_);
  auto expect_only_form2_and = [&](std::vector<Window> dialogs, const std::string& after) {
    ASSERT_TRUE(app_->settle());
    EXPECT_EQ(x().dialogs(app_->pid()), dialogs) << after;
    EXPECT_EQ(x().windows_titled(app_->pid(), "Form2"), std::vector<Window>{form2_}) << after;
    EXPECT_EQ(viewable_titled(x(), app_->pid(), "Form1"), 0u) << "Form1 came back: " << after;
    EXPECT_EQ(x().client_rect(form2_).size(), form2.size()) << after;
  };
  x().click_center(form2_, kSpeedButton1, 3);
  x().click_in(form2_, 10, 10, 2);
  // Form1 sat at the top left, where the window manager placed it.
  x().click_at(kButton1.x + 40, kButton1.y + 30, 2);
  expect_only_form2_and({dialog_}, "clicks");

  // The window manager passes the focus from Form2 on to the prompt when it sees fit, so each
  // key goes in while Form2 verifiably holds the focus. GTK hands a key for a window behind a
  // modal one to the modal window: these end in the prompt, Return as its OK, and must reach
  // nothing else.
  for (const char* key : {"space", "Tab"}) {
    x().click_in(form2_, 10, 10);
    ASSERT_TRUE(x().key_while_focused(form2_, key)) << key << ": Form2 did not take the focus";
    expect_only_form2_and({dialog_}, key);
  }
  x().click_in(form2_, 10, 10);
  ASSERT_TRUE(x().key_while_focused(form2_, "Return")) << "Form2 did not take the focus";
  EXPECT_TRUE(poll_until([&] { return !x().exists(dialog_) || !x().viewable(dialog_); }))
      << "Return went nowhere";
  expect_only_form2_and({}, "Return");

  dialog_ = open_prompt(x(), app_->pid(), form2_);
  ASSERT_NE(dialog_, 0u);
  // Held on the prompt itself, wherever the window manager has left the focus meanwhile.
  ASSERT_TRUE(x().key_while_focused(dialog_, "Escape", 40));
  EXPECT_TRUE(poll_until([&] { return !x().exists(dialog_) || !x().viewable(dialog_); }));
  // Twice: the second answer comes after anything the first one's handling queued.
  ASSERT_TRUE(x().ping(form2_) && x().ping(form2_));
  EXPECT_TRUE(x().dialogs(app_->pid()).empty()) << "a prompt came back";
  EXPECT_EQ(app_->viewable_windows(), std::vector<Window>{form2_});
}

struct PressCase : Labelled {
  std::function<void(X11&, Window form1)> press;
};

class HeldAndRepeated : public ::testing::TestWithParam<PressCase> {};

TEST_P(HeldAndRepeated, OpensExactlyOneForm2) {
  Twoforms app;
  const Window form1 = app.wait_viewable("Form1", kStartDeadline);
  ASSERT_NE(form1, 0u);
  ASSERT_TRUE(poll_until([&] { return app.x().active_window() == form1; }));
  ASSERT_TRUE(app.x().ping(form1));
  GetParam().press(app.x(), form1);
  size_t most = 0;
  Window form2 = 0;
  poll_until([&] {
    const auto shown = app.windows("Form2");
    most = std::max(most, shown.size());
    form2 = shown.size() == 1 && app.x().viewable(shown[0]) ? shown[0] : 0;
    return form2 != 0;
  });
  ASSERT_NE(form2, 0u) << "no single Form2 shown; Form2 windows: " << app.windows("Form2").size();
  ASSERT_TRUE(app.x().ping(form2) && app.x().ping(form2));
  EXPECT_EQ(most, 1u);
  EXPECT_EQ(app.windows("Form2"), std::vector<Window>{form2});
  EXPECT_EQ(app.viewable_windows(), std::vector<Window>{form2});
}

const PressCase kPresses[] = {
    {"space_held", [](X11& x, Window) { x.hold_key("space", 60); }},
    {"return_held", [](X11& x, Window) { x.hold_key("Return", 60); }},
    {"kp_enter_held", [](X11& x, Window) { x.hold_key("KP_Enter", 60); }},
    {"ten_clicks_then_return_held",
     [](X11& x, Window f) {
       x.click_center(f, kButton1, 10);
       x.hold_key("Return", 30);
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, HeldAndRepeated, ::testing::ValuesIn(kPresses), by_label);

} // namespace
} // namespace e2e
