#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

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

GtkEntry* FieldOf(GtkWindow* dialog) {
  return GTK_ENTRY(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_ENTRY));
}

void Press(GtkWindow* dialog, int response) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

void PressOK(GtkWindow* dialog) {
  Press(dialog, GTK_RESPONSE_OK);
}

void PressCancel(GtkWindow* dialog) {
  Press(dialog, GTK_RESPONSE_CANCEL);
}

struct Dismissal {
  const char* way;
  const char* preset;
  const char* typed; // nullptr: the field is left as it opened
  void (*dismiss)(GtkWindow* dialog);
  const char* expected;
};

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
  void SetUp() override {
    parent_ = new TProbeForm(owner_.get(), ProbeDefinition);
    ASSERT_TRUE(ShowUntilMapped(*parent_));
  }
  void TearDown() override {
    owner_.reset();
    GtkTest::TearDown();
  }
  WhenMapped WhenPromptMaps(std::function<void(GtkWindow*)> action) {
    return WhenDialogMaps(parent_->Handle(), "caption", std::move(action));
  }

  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  TProbeForm* parent_ = nullptr;
};

TEST_F(InputBoxTest, ReturnsTheTextOnConfirmAndTheDefaultOtherwise) {
  for (const Dismissal& dismissal : Dismissals) {
    SCOPED_TRACE(dismissal.way);
    std::string shown;
    WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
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
  int start = -1, end = -1;
  bool focused = false, modal = false, resizable = true;
  WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
    GtkEntry* field = FieldOf(dialog);
    text = gtk_entry_get_text(field);
    gtk_editable_get_selection_bounds(GTK_EDITABLE(field), &start, &end);
    focused = gtk_window_get_focus(dialog) == GTK_WIDGET(field);
    modal = gtk_window_get_modal(dialog);
    resizable = gtk_window_get_resizable(dialog);
    GList* labels = gtk_widget_list_mnemonic_labels(GTK_WIDGET(field));
    if (labels != nullptr)
      label = gtk_label_get_text(GTK_LABEL(labels->data));
    g_list_free(labels);
    Press(dialog, GTK_RESPONSE_CANCEL);
  });
  InputBox("caption", "the prompt", "ünïcode default");

  EXPECT_EQ(text, "ünïcode default");
  EXPECT_EQ(start, 0);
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
  EXPECT_EQ(g_utf8_strlen(answer.c_str(), -1), 255);
  EXPECT_EQ(answer.size(), 510u);
}

TEST_F(InputBoxTest, ReturnsTheDefaultWhenItsParentWindowIsDestroyedWhileItIsOpen) {
  GtkWindow* transientFor = nullptr;
  WhenMapped prompt = WhenPromptMaps([&](GtkWindow* dialog) {
    transientFor = gtk_window_get_transient_for(dialog);
    delete parent_;
    parent_ = nullptr;
  });
  EXPECT_EQ(InputBox("caption", "prompt", "preset"), "preset");
  EXPECT_NE(transientFor, nullptr);
  EXPECT_EQ(owner_->ComponentCount(), 0);
}

struct Fault {
  const char* kind;
  void (*raise)();
  const char* shown;
};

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
    gboolean markup = TRUE;
    int buttons = 0;
    WhenMapped error =
        WhenDialogMaps(form.Handle(), g_get_application_name(), [&](GtkWindow* dialog) {
          gchar* text = nullptr;
          g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
          shown = text != nullptr ? text : "";
          g_free(text);
          buttons = testing_support::CountDescendants(GTK_WIDGET(dialog), GTK_TYPE_BUTTON);
          Press(dialog, GTK_RESPONSE_OK);
        });

    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));

    EXPECT_EQ(shown, fault.shown);
    EXPECT_FALSE(markup);
    EXPECT_EQ(buttons, 1) << "a single OK button";
    form.WhenClicked = nullptr;
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));
    EXPECT_EQ(form.Clicks, 2) << "the button still works";
  }
}

TEST_F(ErrorDialogTest, ASecondExceptionWhileTheFirstIsShownIsShownTooAndNothingSticks) {
  TProbeForm form(nullptr, ProbeDefinition);
  ASSERT_TRUE(ShowUntilMapped(form));
  form.WhenClicked = [&] { throw std::runtime_error("fault " + std::to_string(form.Clicks)); };
  std::vector<std::string> shown;
  auto record = [&](GtkWindow* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    shown.emplace_back(text != nullptr ? text : "");
    g_free(text);
  };
  const std::string title = g_get_application_name();
  WhenMapped error = WhenDialogMaps(form.Handle(), title, [&](GtkWindow* first) {
    record(first);
    // The window the user is working in is now the first dialog: the second goes over it.
    EXPECT_TRUE(testing_support::RunUntil([&] { return gtk_window_is_active(first); }));
    WhenMapped secondError = WhenDialogMaps(first, title, [&](GtkWindow* second) {
      record(second);
      Press(second, GTK_RESPONSE_OK);
    });
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle())); // returns once the second is gone
    Press(first, GTK_RESPONSE_OK);
  });

  gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));

  EXPECT_EQ(shown, (std::vector<std::string>{"fault 1", "fault 2"}));
  EXPECT_TRUE(MappedDialogs().empty()) << "no error dialog is left open";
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
  first->WhenClicked = [&] {
    (new TProbeForm(&owner, UnbuildableDefinition))->Show();
    first->Close();
  };
  ASSERT_TRUE(ShowUntilMapped(*first));
  std::string shown;
  WhenMapped error =
      WhenDialogMaps(first->Handle(), g_get_application_name(), [&](GtkWindow* dialog) {
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        shown = text != nullptr ? text : "";
        g_free(text);
        Press(dialog, GTK_RESPONSE_OK);
      });

  gtk_button_clicked(GTK_BUTTON(first->Button1->Handle()));

  EXPECT_NE(shown.find("TNoSuchControl"), std::string::npos) << shown;
  EXPECT_TRUE(first->Visible());
  EXPECT_EQ(owner.ComponentCount(), 1) << "nothing of the failed window is left";
}

} // namespace
