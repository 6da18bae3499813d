// The program in other languages: the prompt's buttons carry GTK's own words
// for the user's locale, with their mnemonics working; the program's own texts
// and both forms' geometry stay as defined; right-to-left locales mirror the
// prompt. C and a locale that is not installed give GTK's English words.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>

#include "cases.hpp"
#include "layout.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

struct LocaleCase : Labelled {
  const char* lang; // LANG for the program; LC_ALL and LANGUAGE are unset
  bool translated;  // GTK's catalogue has words other than the English ones
  bool right_to_left;
};

const LocaleCase kLocales[] = {
    {"de_DE", "de_DE.UTF-8", true, false},
    {"fr_FR", "fr_FR.UTF-8", true, false},
    {"ja_JP", "ja_JP.UTF-8", true, false},
    {"he_IL", "he_IL.UTF-8", true, true},
    {"ar_EG", "ar_EG.UTF-8", true, true},
    {"C", "C", false, false},
    // GTK has Swedish words, but the C library has no such locale here.
    {"not_installed", "sv_SE.UTF-8", false, false},
};

// GTK's word for msgid in the locale, from its catalogue, as the program
// would find it; the msgid itself where the locale does not exist.
std::string gtk_word(const char* locale, const char* msgid) {
  locale_t wanted = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, locale, nullptr);
  if (wanted == nullptr)
    return msgid;
  bind_textdomain_codeset("gtk30", "UTF-8");
  locale_t saved = uselocale(wanted);
  std::string word = dgettext("gtk30", msgid);
  uselocale(saved);
  freelocale(wanted);
  return word;
}

// A label with a mnemonic as GTK shows it, and as its accessible name reads.
std::string without_mnemonic(const std::string& label) {
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size())
      ++i;
    shown += label[i];
  }
  return shown;
}

// The key that presses the label's mnemonic, as GTK matches it.
KeySym mnemonic_key(const std::string& label) {
  const size_t underscore = label.find('_');
  if (underscore == std::string::npos || underscore + 1 >= label.size())
    return NoSymbol;
  const gunichar c = g_utf8_get_char(label.c_str() + underscore + 1);
  return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
}

// Alt + keysym. The test display's keyboard is a US one: a keysym that no key
// gives (a Hebrew or Arabic letter) is given to a spare keycode first.
void press_alt_with(X11& x, KeySym keysym) {
  Display* dpy = x.display();
  if (XKeysymToKeycode(dpy, keysym) == 0) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, min, max - min + 1, &per);
    int spare = 0;
    for (int kc = max; kc >= min && spare == 0; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        empty = empty && map[(kc - min) * per + i] == NoSymbol;
      if (empty)
        spare = kc;
    }
    XFree(map);
    ASSERT_NE(spare, 0) << "no spare keycode";
    XChangeKeyboardMapping(dpy, spare, 1, &keysym, 1);
    XSync(dpy, False);
  }
  x.key(XKeysymToString(keysym), {"Alt_L"});
}

class InLocale : public ::testing::TestWithParam<LocaleCase> {
protected:
  static void SetUpTestSuite() { setenv("LOCPATH", TEST_LOCALE_DIR, 1); }

  void SetUp() override {
    if (GetParam().translated) {
      ASSERT_NE(gtk_word(GetParam().lang, "_Cancel"), "_Cancel")
          << GetParam().lang << " is not in " TEST_LOCALE_DIR " (made by the test_locales fixture)";
    }
    app_ = std::make_unique<Twoforms>(std::vector<std::string>{},
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"LANG", GetParam().lang}, {"LOCPATH", TEST_LOCALE_DIR}},
                                      std::vector<std::string>{"LC_ALL", "LANGUAGE"});
  }

  // The control's rectangle in its window's client area, once it shows.
  std::optional<Rect> control_rect(Window w, const std::string& title, const std::string& name) {
    std::optional<Rect> r;
    poll_until([&] {
      Acc control = app_->widget(title, name);
      return control && (r = app_->rect_in(w, control.get())).has_value();
    });
    return r;
  }

  // Checks the shown window's client size and each of its controls against the definition.
  void expect_as_defined(Window w, const platform::TWindowDefinition& form) {
    const std::string title(form.Caption);
    EXPECT_EQ(app_->x().client_rect(w).size(), client_of(form)) << title;
    for (const platform::TControlDefinition& control : form.Controls)
      EXPECT_EQ(control_rect(w, title, std::string(control.Name)), rect_of(control))
          << title << "." << control.Name;
  }

  std::unique_ptr<Twoforms> app_;
};

TEST_P(InLocale, PromptSpeaksGtksWordsAndFormsKeepTheirDefinitions) {
  const LocaleCase& locale = GetParam();
  X11& x = app_->x();

  // The titles and captions are the program's own: found by them, untranslated.
  const Window form1 = wait_form1(x, app_->pid());
  ASSERT_NE(form1, 0u) << "no Form1";
  expect_as_defined(form1, window_named("Form1"));
  const Window form2 = press_button1(x, app_->pid());
  ASSERT_NE(form2, 0u) << "no Form2";
  expect_as_defined(form2, window_named("Form2"));

  const std::string ok_label = gtk_word(locale.lang, "_OK");
  const std::string cancel_label = gtk_word(locale.lang, "_Cancel");
  for (const std::string* dismiss_with : {&cancel_label, &ok_label}) {
    SCOPED_TRACE("dismissed with " + *dismiss_with);
    const Window dialog = open_prompt(x, app_->pid(), form2);
    ASSERT_TRUE(dialog && x.ping(form2)) << "no prompt";
    Acc ok = app_->widget("dd", without_mnemonic(ok_label), {ATSPI_ROLE_PUSH_BUTTON});
    Acc cancel = app_->widget("dd", without_mnemonic(cancel_label), {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(ok) << "no button \"" << without_mnemonic(ok_label) << "\"";
    ASSERT_TRUE(cancel) << "no button \"" << without_mnemonic(cancel_label) << "\"";

    // Mirrored: the buttons change sides, and the prompt moves to the right.
    const auto ok_rect = a11y::extents(ok.get()), cancel_rect = a11y::extents(cancel.get());
    ASSERT_TRUE(ok_rect && cancel_rect);
    EXPECT_EQ(ok_rect->x < cancel_rect->x, locale.right_to_left)
        << "OK at " << *ok_rect << ", Cancel at " << *cancel_rect;
    Acc dialog_acc = app_->window_acc("dd");
    Acc prompt =
        dialog_acc ? a11y::find_named(dialog_acc.get(), "dd", {ATSPI_ROLE_LABEL}) : nullptr;
    ASSERT_TRUE(prompt) << "no prompt label";
    GError* error = nullptr;
    AtspiRect* first = atspi_text_get_character_extents(ATSPI_TEXT(prompt.get()), 0,
                                                        ATSPI_COORD_TYPE_SCREEN, &error);
    ASSERT_TRUE(first) << (error ? error->message : "no extents");
    const Rect client = x.client_rect(dialog);
    EXPECT_EQ(first->x > client.x + client.width / 2, locale.right_to_left)
        << "the prompt's first character at x " << first->x << " in " << client;
    g_free(first);

    const KeySym key = mnemonic_key(*dismiss_with);
    ASSERT_NE(key, static_cast<KeySym>(NoSymbol)) << "no mnemonic in " << *dismiss_with;
    press_alt_with(x, key);
    EXPECT_TRUE(poll_until([&] { return !x.viewable(dialog); }))
        << "Alt+" << XKeysymToString(key) << " did not close the prompt";
    ASSERT_TRUE(x.ping(form2));
  }
  EXPECT_TRUE(app_->process().alive());
}

INSTANTIATE_TEST_SUITE_P(Locales, InLocale, ::testing::ValuesIn(kLocales), by_label);

} // namespace
} // namespace e2e
