/*
 * Drives InputBox and the error dialog while they are open. InputBox returns only after its dialog
 * is dismissed, so a test first arms a WhenMapped and then makes the blocking call; once the
 * dialog maps, the action copies what it sees into locals and presses a button, and the checks
 * follow after the call. The armed object has to stay alive until then. Other tests press buttons
 * through their accessible action around modal windows, or run under a French locale to compare
 * button labels.
 */
#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;
using testing_support::FindDescendant;
using testing_support::GtkTest;
using testing_support::MappedDialogs;
using testing_support::ShowUntilMapped;
using testing_support::WhenDialogMaps;
using testing_support::WhenMapped;

namespace {

// Takes the first entry that the depth-first search meets, so it suits a dialog with a single text
// field.
GtkEntry* FieldOf(GtkWindow* dialog) {
  return GTK_ENTRY(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_ENTRY));
}

// Clicks the real button instead of sending the response, so the dialog ends the way it does for a
// user. The dialog must have a button for the response, as the lookup gives null otherwise.
void Press(GtkWindow* dialog, int response) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

void PressOK(GtkWindow* dialog) {
  Press(dialog, GTK_RESPONSE_OK);
}

void PressCancel(GtkWindow* dialog) {
  Press(dialog, GTK_RESPONSE_CANCEL);
}

// One way to end the prompt: the default it opens with, the text put in its place, and what
// InputBox must return afterwards.
struct Dismissal {
  const char* way;
  const char* preset;
  const char* typed; // nullptr: the field is left as it opened
  // A plain function pointer, which the named helpers and the captureless lambdas in the table
  // both convert to.
  void (*dismiss)(GtkWindow* dialog);
  const char* expected;
};

// Confirming returns the field as it stands and dismissing returns the preset. An empty field
// confirmed with OK gives "" and not "preset", so an empty answer is not taken for a cancel.
const Dismissal Dismissals[] = {
    {"OK", "preset", "an answer", PressOK, "an answer"},
    {"OK with an empty field", "preset", "", PressOK, ""},
    {"Enter in the field", "preset", "typed",
     [](GtkWindow* d) { gtk_widget_activate(GTK_WIDGET(FieldOf(d))); }, "typed"},
    {"Cancel", "preset", "ignored", PressCancel, "preset"},
    // The signal that GtkDialog binds to Escape; the key itself is pressed in the end-to-end tests.
    {"Escape", "preset", "ignored", [](GtkWindow* d) { g_signal_emit_by_name(d, "close"); },
     "preset"},
    {"closing the window", "preset", "ignored", [](GtkWindow* d) { gtk_window_close(d); },
     "preset"},
    // Text comes back as it was, never trimmed and never read as markup.
    {"OK with leading and trailing spaces", "preset", "  an answer  ", PressOK, "  an answer  "},
    {"OK with only spaces", "preset", "   ", PressOK, "   "},
    {"OK with markup", "preset", "<b>x</b> &amp; <i", PressOK, "<b>x</b> &amp; <i"},
    {"OK on a default with spaces and markup", " <b>x</b> &amp; ", nullptr, PressOK,
     " <b>x</b> &amp; "},
    {"Cancel after a default with spaces", "  preset  ", "ignored", PressCancel, "  preset  "},
    {"Cancel after a default with markup", "<b>preset</b> &lt;", "ignored", PressCancel,
     "<b>preset</b> &lt;"},
};

// Each prompt opens over a shown window of its own, which it must be transient for.
class InputBoxTest : public GtkTest {
protected:
  // The form is owned by owner_, and parent_ only points at it.
  void SetUp() override {
    parent_ = new TProbeForm(owner_.get(), ProbeDefinition);
    ASSERT_TRUE(ShowUntilMapped(*parent_));
  }
  // The window is destroyed before the base class looks at the log, so a warning that GTK gives
  // during destruction fails this test too.
  void TearDown() override {
    owner_.reset();
    GtkTest::TearDown();
  }
  // The handle is read here, once, so this needs the form that SetUp built, and the search stays
  // tied to that window.
  WhenMapped WhenPromptMaps(std::function<void(GtkWindow*)> action) {
    return WhenDialogMaps(parent_->Handle(), "caption", std::move(action));
  }

  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  // Null once a test has deleted the form itself.
  TProbeForm* parent_ = nullptr;
};

TEST_F(InputBoxTest, ReturnsTheTextOnConfirmAndTheDefaultOtherwise) {
  for (const Dismissal& dismissal : Dismissals) {
    SCOPED_TRACE(dismissal.way);
    std::string shown;
    WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
      // Read before the typed text replaces it, so that the default can be checked apart from the
      // answer.
      shown = gtk_entry_get_text(FieldOf(dialog));
      if (dismissal.typed != nullptr)
        gtk_entry_set_text(FieldOf(dialog), dismissal.typed);
      dismissal.dismiss(dialog);
    });
    EXPECT_EQ(InputBox("caption", "prompt", dismissal.preset), dismissal.expected);
    EXPECT_EQ(shown, dismissal.preset) << "the field opens with the default, as it is";
    EXPECT_TRUE(MappedDialogs().empty()) << "the dialog is gone";
  }
}

TEST_F(InputBoxTest, StartsWithTheDefaultWhollySelectedInAFieldLabelledByThePrompt) {
  std::string text, label;
  // These start at values that the checks below reject, so they pass only if the action has run
  // and read the dialog.
  int start = -1, end = -1;
  bool focused = false, modal = false, resizable = true;
  WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
    GtkEntry* field = FieldOf(dialog);
    text = gtk_entry_get_text(field);
    gtk_editable_get_selection_bounds(GTK_EDITABLE(field), &start, &end);
    focused = gtk_window_get_focus(dialog) == GTK_WIDGET(field);
    modal = gtk_window_get_modal(dialog);
    resizable = gtk_window_get_resizable(dialog);
    // Finds the prompt through its mnemonic link to the field, not by its place in the dialog, so
    // an unlinked label leaves the text empty and fails. The list is the caller's to free, the
    // labels in it are not.
    GList* labels = gtk_widget_list_mnemonic_labels(GTK_WIDGET(field));
    if (labels != nullptr)
      label = gtk_label_get_text(GTK_LABEL(labels->data));
    g_list_free(labels);
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  InputBox("caption", "the prompt", "ünïcode default");

  EXPECT_EQ(text, "ünïcode default");
  EXPECT_EQ(start, 0);
  // "ünïcode" has 7 characters, the space 1 and "default" 7, which makes 15; in UTF-8 the same
  // text takes 17 bytes, since ü and ï need two each.
  EXPECT_EQ(end, 15) << "the whole text, counted in characters";
  EXPECT_TRUE(focused);
  EXPECT_TRUE(modal);
  EXPECT_FALSE(resizable);
  EXPECT_EQ(label, "the prompt");
}

TEST_F(InputBoxTest, KeepsAtMost255CharactersNotBytes) {
  std::string longText;
  for (int i = 0; i < 300; ++i)
    longText += "é";
  WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
    gtk_entry_set_text(FieldOf(dialog), longText.c_str());
    Press(dialog, GTK_RESPONSE_OK);
  });
  const std::string answer = InputBox("caption", "prompt", "");
  // The 300 letters take two bytes each, 600 in all. Cut to 255 characters they leave 510 bytes,
  // whereas a limit of 255 bytes would fall in the middle of a letter.
  EXPECT_EQ(g_utf8_strlen(answer.c_str(), -1), 255);
  EXPECT_EQ(answer.size(), 510u);
}

TEST_F(InputBoxTest, ReturnsTheDefaultWhenItsParentWindowIsDestroyedWhileItIsOpen) {
  GtkWindow* transientFor = nullptr;
  WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
    transientFor = gtk_window_get_transient_for(dialog);
    // Destroys the parent window while InputBox is still running. The pointer is cleared because
    // the form is gone, and its owner must have dropped it too.
    delete parent_;
    parent_ = nullptr;
  });
  EXPECT_EQ(InputBox("caption", "prompt", "preset"), "preset");
  // Only compared with null: the window it pointed at no longer exists here.
  EXPECT_NE(transientFor, nullptr);
  EXPECT_EQ(owner_->ComponentCount(), 0);
}

// Text that is not UTF-8 reaches GTK, and comes back, as valid UTF-8: each invalid byte, and
// each NUL, becomes U+FFFD.
struct UnsafeText {
  const char* kind;
  // A view with its own length, since a C string would end at the embedded NUL and lose the "b" of
  // that row.
  std::string_view raw;
  const char* valid;
};

// Replacement goes byte by byte, not by sequence: the three bytes ed a0 80 of the surrogate give
// three U+FFFD, and the two bytes of the overlong slash give two.
const UnsafeText UnsafeTexts[] = {
    {"a byte that starts no character", "bad \xff byte", "bad \uFFFD byte"},
    {"a character cut short at the end", "cut \xc3", "cut \uFFFD"},
    {"an overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
    {"a surrogate", "s\xed\xa0\x80", "s\uFFFD\uFFFD\uFFFD"},
    {"an embedded NUL", std::string_view("a\0b", 3), "a\uFFFDb"},
    {"valid text, unchanged", "ünï ✓", "ünï ✓"},
};

// Null stands for "not yet", which makes WhenMapped go on polling.
GtkWindow* AnyMappedDialog() {
  const std::vector<GtkWindow*> dialogs = MappedDialogs();
  return dialogs.empty() ? nullptr : dialogs.front();
}

TEST_F(InputBoxTest, TextThatIsNotUtf8IsShownAndReturnedAsValidUtf8) {
  for (const UnsafeText& text : UnsafeTexts) {
    SCOPED_TRACE(text.kind);
    // Built from the view, so a NUL in the raw text stays inside the caption instead of ending it.
    const std::string caption = "caption " + std::string(text.raw);
    // Cancel returns the default that was passed in, OK returns what the field holds. Both ways
    // out have to give valid text, so each row is run twice.
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
      std::string title, prompt, field;
      // Found whatever its title, so that a wrong one fails at once.
      WhenMapped dialog("the prompt", AnyMappedDialog, [&](GtkWindow* dialog) {
        title = gtk_window_get_title(dialog);
        prompt = gtk_label_get_text(GTK_LABEL(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_LABEL)));
        field = gtk_entry_get_text(FieldOf(dialog));
        Press(dialog, response);
      });
      const std::string answer = InputBox(caption, text.raw, text.raw);
      EXPECT_EQ(title, std::string("caption ") + text.valid);
      EXPECT_EQ(prompt, text.valid);
      EXPECT_EQ(field, text.valid);
      EXPECT_EQ(answer, text.valid) << "response " << response;
    }
  }
}

class DialogParentTest : public GtkTest {};

// Two windows shown, neither of them focused: they take no focus.
TEST_F(DialogParentTest, WithNoActiveWindowIsTheNewestVisibleOne) {
  TComponent owner(nullptr);
  auto* older = new TProbeForm(&owner, ProbeDefinition);
  auto* newer = new TProbeForm(&owner, ProbeDefinition);
  for (TProbeForm* form : {older, newer}) {
    // Set before the window is shown, so that the window manager is asked from the start not to
    // focus it.
    gtk_window_set_accept_focus(form->Handle(), FALSE);
    ASSERT_TRUE(ShowUntilMapped(*form));
  }
  // The case needs both windows inactive. Should one have become active all the same, the test
  // stops here instead of giving a misleading result.
  ASSERT_FALSE(gtk_window_is_active(older->Handle()));
  ASSERT_FALSE(gtk_window_is_active(newer->Handle()));
  GtkWindow* transientFor = nullptr;
  WhenMapped prompt("the prompt", AnyMappedDialog, [&](GtkWindow* dialog) {
    transientFor = gtk_window_get_transient_for(dialog);
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  InputBox("caption", "prompt", "");
  EXPECT_EQ(transientFor, newer->Handle());
}

// What assistive technology sends to press a button: its accessible action.
gboolean PressAccessibly(TControl* button) {
  // Runs the first action of the accessible object. TRUE says only that the press was accepted:
  // the click itself comes later from the main loop, so a caller has to run the loop before it
  // reads Clicks.
  return atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(button->Handle())), 0);
}

// Long enough for a press deferred to the main loop to have run.
void RunForAWhile() {
  // The condition never holds, so the loop runs for the whole 200 ms and the result means nothing.
  testing_support::RunUntil([] { return false; }, 200);
}

class AccessiblePressTest : public GtkTest {
protected:
  void SetUp() override { ASSERT_TRUE(ShowUntilMapped(form_)); }
  // Has no owner, so it lives as long as the fixture object.
  TProbeForm form_{nullptr, ProbeDefinition};
};

TEST_F(AccessiblePressTest, IsRefusedBehindAModalDialogAndNeverRunsLate) {
  // Starts as TRUE, so the check for a refusal passes only if the press was tried.
  gboolean accepted = TRUE;
  int clicksWhileOpen = -1;
  WhenMapped prompt = WhenDialogMaps(form_.Handle(), "caption", [&](GtkWindow* dialog) {
    accepted = PressAccessibly(form_.SpeedButton1);
    // Turns the main loop from within the dialog's action, so a press that had been queued in
    // spite of the refusal would show up in Clicks now.
    RunForAWhile();
    clicksWhileOpen = form_.Clicks;
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  InputBox("caption", "prompt", "");
  RunForAWhile();

  EXPECT_FALSE(accepted) << "the action reports failure";
  EXPECT_EQ(clicksWhileOpen, 0);
  EXPECT_EQ(form_.Clicks, 0) << "nothing was queued for after the dialog";
}

TEST_F(AccessiblePressTest, AcceptedBeforeADialogOpensDoesNothingOnceItIsOpen) {
  ASSERT_TRUE(PressAccessibly(form_.SpeedButton1));
  int clicksWhileOpen = -1;
  WhenMapped prompt = WhenDialogMaps(form_.Handle(), "caption", [&](GtkWindow* dialog) {
    // Gives the waiting press its chance while the dialog is open. It must be dropped and not put
    // off, which the second run after InputBox confirms.
    RunForAWhile();
    clicksWhileOpen = form_.Clicks;
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  InputBox("caption", "prompt", ""); // opens before the deferred press runs
  RunForAWhile();

  EXPECT_EQ(clicksWhileOpen, 0);
  EXPECT_EQ(form_.Clicks, 0);
}

TEST_F(AccessiblePressTest, PressesTheButtonWhenNoDialogIsOpen) {
  // The list type is spelled out because the two pointers are of different classes and share only
  // their base.
  for (TControl* button : std::initializer_list<TControl*>{form_.Button1, form_.SpeedButton1})
    EXPECT_TRUE(PressAccessibly(button));
  EXPECT_TRUE(testing_support::RunUntil([&] { return form_.Clicks == 2; }));
  // Runs on after the second click, so that a press delivered twice would push the count above 2.
  RunForAWhile();
  EXPECT_EQ(form_.Clicks, 2);
}

// Modal windows stack: only the newest one, which holds the grab, takes presses, and its own
// buttons do even while an older modal window is still shown.
TEST_F(AccessiblePressTest, OnlyTheNewestOfTwoModalWindowsTakesPresses) {
  // This form is already shown, so it takes its grab at once; the newer window takes one when it
  // is shown below, and so ends up on top.
  gtk_window_set_modal(form_.Handle(), TRUE);
  TProbeForm newer{nullptr, ProbeDefinition};
  gtk_window_set_modal(newer.Handle(), TRUE);
  ASSERT_TRUE(ShowUntilMapped(newer));

  EXPECT_FALSE(PressAccessibly(form_.SpeedButton1)) << "the older modal window is behind";
  EXPECT_TRUE(PressAccessibly(newer.SpeedButton1));
  EXPECT_TRUE(testing_support::RunUntil([&] { return newer.Clicks == 1; }));
  RunForAWhile();
  EXPECT_EQ(form_.Clicks, 0);
  EXPECT_EQ(newer.Clicks, 1);
}

// The message an error dialog shows.
std::string ErrorTextOf(GtkWindow* dialog) {
  gchar* text = nullptr;
  // The property arrives as a copy that belongs to the caller, so it is moved into a std::string
  // and then freed. The trailing nullptr ends the variable argument list.
  g_object_get(dialog, "text", &text, nullptr);
  std::string shown = text != nullptr ? text : "";
  g_free(text);
  return shown;
}

// An exception to throw from a click handler, with the text the error dialog must show for it.
struct Fault {
  const char* kind;
  void (*raise)();
  const char* shown;
};

// The first row would come out changed if its message were used as a format string or read as
// markup. In the last, the single byte ff becomes ef bf bd, which is U+FFFD in UTF-8.
const Fault Faults[] = {
    {"standard exception with format and markup characters",
     [] { throw std::runtime_error("50% done: %s %n <b>bold</b> & more"); },
     "50% done: %s %n <b>bold</b> & more"},
    {"not a standard exception", [] { throw 42; }, "An exception of class int was raised."},
    {"message that is not UTF-8", [] { throw std::runtime_error("bad \xff byte"); },
     "bad \xef\xbf\xbd byte"},
};

class ErrorDialogTest : public GtkTest {};

TEST_F(ErrorDialogTest, AnExceptionFromAHandlerIsShownAsPlainTextAndTheLoopGoesOn) {
  for (const Fault& fault : Faults) {
    SCOPED_TRACE(fault.kind);
    TProbeForm form(nullptr, ProbeDefinition);
    ASSERT_TRUE(ShowUntilMapped(form));
    form.WhenClicked = fault.raise;
    std::string shown;
    // Starts as TRUE, the value the check rejects, so a dialog that was never read cannot pass.
    gboolean markup = TRUE;
    int buttons = 0;
    WhenMapped error =
        WhenDialogMaps(form.Handle(), g_get_application_name(), [&](GtkWindow* dialog) {
          shown = ErrorTextOf(dialog);
          g_object_get(dialog, "use-markup", &markup, nullptr);
          buttons = testing_support::CountDescendants(GTK_WIDGET(dialog), GTK_TYPE_BUTTON);
          Press(dialog, GTK_RESPONSE_OK);
        });

    // Has to return normally once the dialog is closed: the exception must not unwind through
    // GTK's C frames.
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));

    EXPECT_EQ(shown, fault.shown);
    EXPECT_FALSE(markup);
    EXPECT_EQ(buttons, 1) << "a single OK button";
    // With the handler removed the next click throws nothing and opens no dialog. The click that
    // failed was counted as well, so the total is 2.
    form.WhenClicked = nullptr;
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));
    EXPECT_EQ(form.Clicks, 2) << "the button still works";
  }
}

TEST_F(ErrorDialogTest, ASecondExceptionWhileTheFirstIsShownIsShownTooAndNothingSticks) {
  TProbeForm form(nullptr, ProbeDefinition);
  ASSERT_TRUE(ShowUntilMapped(form));
  // Clicks goes up before the handler runs, so the first click throws "fault 1", and the one made
  // while its dialog is open throws "fault 2".
  form.WhenClicked = [&] { throw std::runtime_error("fault " + std::to_string(form.Clicks)); };
  std::vector<std::string> shown;
  auto record = [&](GtkWindow* dialog) { shown.push_back(ErrorTextOf(dialog)); };
  const std::string title = g_get_application_name();
  WhenMapped error = WhenDialogMaps(form.Handle(), title, [&](GtkWindow* first) {
    record(first);
    // The window the user is working in is now the first dialog: the second goes over it.
    EXPECT_TRUE(testing_support::RunUntil([&] { return gtk_window_is_active(first); }));
    // Declared inside the action so that it outlives the nested click below; its destructor
    // reports a failure if the second dialog never came up.
    WhenMapped secondError = WhenDialogMaps(first, title, [&](GtkWindow* second) {
      record(second);
      Press(second, GTK_RESPONSE_OK);
    });
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle())); // returns once the second is gone
    // Closing the first dialog lets the outer click return, so the dialogs end in the reverse of
    // the order in which they opened.
    Press(first, GTK_RESPONSE_OK);
  });

  gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));

  EXPECT_EQ(shown, (std::vector<std::string>{"fault 1", "fault 2"}));
  EXPECT_TRUE(MappedDialogs().empty()) << "no error dialog is left open";
}

// The dialogs' buttons read as GTK's own catalogue has them in the user's language; French,
// because there both words differ from the English ones.
class TranslatedButtonsTest : public GtkTest {
protected:
  void SetUp() override {
    // Copied into a string, because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    saved_ = setlocale(LC_MESSAGES, nullptr);
    // Has to come before setlocale, which looks in this directory when it loads the locale.
    g_setenv("LOCPATH", TEST_LOCALE_DIR, TRUE);
    ASSERT_NE(setlocale(LC_MESSAGES, "fr_FR.UTF-8"), nullptr)
        << "no fr_FR.UTF-8 in " TEST_LOCALE_DIR " (made by the test_locales fixture)";
    // A lookup without a translation returns the key itself. Without this check the tests could
    // compare English with English and pass.
    ASSERT_STRNE(g_dgettext("gtk30", "_OK"), "_OK") << "GTK's catalogue has no French";
    ASSERT_TRUE(ShowUntilMapped(form_));
  }
  void TearDown() override {
    // Locale and environment belong to the whole process, so they are put back for the tests that
    // run later in the same binary.
    setlocale(LC_MESSAGES, saved_.c_str());
    g_unsetenv("LOCPATH");
    GtkTest::TearDown();
  }

  static std::string LabelOf(GtkWindow* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    // A missing button gives a text that matches no translation, so the comparison fails instead
    // of the test crashing on null.
    return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "(no button)";
  }

  TProbeForm form_{nullptr, ProbeDefinition};

private:
  std::string saved_;
};

TEST_F(TranslatedButtonsTest, InputDialogTakesGtksWordsAndKeepsTheProgramsText) {
  std::string ok, cancel, prompt;
  bool underline = false;
  // Found by its title, untranslated.
  WhenMapped dialog = WhenDialogMaps(form_.Handle(), "Caption", [&](GtkWindow* dialog) {
    ok = LabelOf(dialog, GTK_RESPONSE_OK);
    cancel = LabelOf(dialog, GTK_RESPONSE_CANCEL);
    underline = gtk_button_get_use_underline(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
    prompt = gtk_label_get_text(GTK_LABEL(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_LABEL)));
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  // The prompt is itself an English button word, the kind of text that a stray translation would
  // alter.
  InputBox("Caption", "Cancel", "");
  EXPECT_EQ(ok, g_dgettext("gtk30", "_OK"));
  EXPECT_EQ(cancel, g_dgettext("gtk30", "_Cancel"));
  EXPECT_TRUE(underline) << "the mnemonic works";
  EXPECT_EQ(prompt, "Cancel") << "the program's own text is never translated";
}

TEST_F(TranslatedButtonsTest, ErrorDialogTakesGtksWord) {
  form_.WhenClicked = [] { throw std::runtime_error("Cancel"); };
  std::string ok;
  WhenMapped error =
      WhenDialogMaps(form_.Handle(), g_get_application_name(), [&](GtkWindow* dialog) {
        ok = LabelOf(dialog, GTK_RESPONSE_OK);
        Press(dialog, GTK_RESPONSE_OK);
      });
  // Blocks until the action above has pressed OK.
  gtk_button_clicked(GTK_BUTTON(form_.Button1->Handle()));
  EXPECT_EQ(ok, g_dgettext("gtk30", "_OK"));
}

// A definition that cannot be applied: constructing a window from it throws.
constexpr TControlDefinition UnbuildableControls[] = {
    {.ClassName = "TNoSuchControl", .Name = "Button1"}};
constexpr TWindowDefinition UnbuildableDefinition{
    .Name = "Unbuildable",
    .Controls = UnbuildableControls,
};

TEST_F(ErrorDialogTest, WhenTheNextWindowCannotBeBuiltTheCurrentOneStaysAndTheErrorIsShown) {
  TComponent owner(nullptr);
  auto* first = new TProbeForm(&owner, ProbeDefinition);
  // The new window is built first. Its constructor throws, so neither Show nor Close is reached
  // and the current window stays open.
  first->WhenClicked = [&] {
    (new TProbeForm(&owner, UnbuildableDefinition))->Show();
    first->Close();
  };
  ASSERT_TRUE(ShowUntilMapped(*first));
  std::string shown;
  WhenMapped error =
      WhenDialogMaps(first->Handle(), g_get_application_name(), [&](GtkWindow* dialog) {
        shown = ErrorTextOf(dialog);
        Press(dialog, GTK_RESPONSE_OK);
      });

  gtk_button_clicked(GTK_BUTTON(first->Button1->Handle()));

  // The message has to name the class that could not be made, so that the faulty entry can be
  // found from the dialog alone.
  EXPECT_NE(shown.find("TNoSuchControl"), std::string::npos) << shown;
  EXPECT_TRUE(first->Visible());
  EXPECT_EQ(owner.ComponentCount(), 1) << "nothing of the failed window is left";
}

} // namespace
