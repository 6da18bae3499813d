#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;
using testing_support::FindDescendant;
using testing_support::GtkTest;
using testing_support::WhenWindowMaps;

namespace {

GtkEntry* FieldOf(GtkWindow* dialog) {
  return GTK_ENTRY(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_ENTRY));
}

void Press(GtkWindow* dialog, int response) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

struct Dismissal {
  const char* way;
  const char* typed;
  void (*dismiss)(GtkWindow* dialog);
  const char* expected;
};

const Dismissal Dismissals[] = {
    {"OK", "an answer", [](GtkWindow* d) { Press(d, GTK_RESPONSE_OK); }, "an answer"},
    {"OK with an empty field", "", [](GtkWindow* d) { Press(d, GTK_RESPONSE_OK); }, ""},
    {"Enter in the field", "typed",
     [](GtkWindow* d) { gtk_widget_activate(GTK_WIDGET(FieldOf(d))); }, "typed"},
    {"Cancel", "ignored", [](GtkWindow* d) { Press(d, GTK_RESPONSE_CANCEL); }, "preset"},
    // The signal that GtkDialog binds to Escape; the key itself is pressed in the end-to-end tests.
    {"Escape", "ignored", [](GtkWindow* d) { g_signal_emit_by_name(d, "close"); }, "preset"},
    {"closing the window", "ignored", [](GtkWindow* d) { gtk_window_close(d); }, "preset"},
};

class InputBoxTest : public GtkTest {};

TEST_F(InputBoxTest, ReturnsTheTextOnConfirmAndTheDefaultOtherwise) {
  for (const Dismissal& dismissal : Dismissals) {
    SCOPED_TRACE(dismissal.way);
    WhenWindowMaps("caption", [&](GtkWindow* dialog) {
      gtk_entry_set_text(FieldOf(dialog), dismissal.typed);
      dismissal.dismiss(dialog);
    });
    EXPECT_EQ(InputBox("caption", "prompt", "preset"), dismissal.expected);
    EXPECT_EQ(testing_support::FindWindow("caption"), nullptr) << "the dialog is gone";
  }
}

TEST_F(InputBoxTest, StartsWithTheDefaultWhollySelectedInAFieldLabelledByThePrompt) {
  std::string text, label;
  int start = -1, end = -1;
  bool focused = false, modal = false, resizable = true;
  WhenWindowMaps("caption", [&](GtkWindow* dialog) {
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
  WhenWindowMaps("caption", [&](GtkWindow* dialog) {
    gtk_entry_set_text(FieldOf(dialog), longText.c_str());
    Press(dialog, GTK_RESPONSE_OK);
  });
  const std::string answer = InputBox("caption", "prompt", "");
  EXPECT_EQ(g_utf8_strlen(answer.c_str(), -1), 255);
  EXPECT_EQ(answer.size(), 510u);
}

TEST_F(InputBoxTest, ReturnsTheDefaultWhenItsParentWindowIsDestroyedWhileItIsOpen) {
  auto* parent = new TProbeForm(nullptr, ProbeDefinition);
  parent->Show();
  GtkWindow* transientFor = nullptr;
  WhenWindowMaps("caption", [&](GtkWindow* dialog) {
    transientFor = gtk_window_get_transient_for(dialog);
    delete parent;
  });
  EXPECT_EQ(InputBox("caption", "prompt", "preset"), "preset");
  EXPECT_NE(transientFor, nullptr);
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
    form.WhenClicked = fault.raise;
    std::string shown;
    gboolean markup = TRUE;
    int buttons = 0;
    WhenWindowMaps(g_get_application_name(), [&](GtkWindow* dialog) {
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
  form.WhenClicked = [&] { throw std::runtime_error("fault " + std::to_string(form.Clicks)); };
  std::vector<std::string> shown;
  auto record = [&](GtkWindow* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    shown.emplace_back(text != nullptr ? text : "");
    g_free(text);
  };
  const std::string title = g_get_application_name();
  WhenWindowMaps(title, [&](GtkWindow* first) {
    record(first);
    WhenWindowMaps(
        title,
        [&](GtkWindow* second) {
          record(second);
          Press(second, GTK_RESPONSE_OK);
        },
        first);
    gtk_button_clicked(GTK_BUTTON(form.Button1->Handle())); // returns once the second is gone
    Press(first, GTK_RESPONSE_OK);
  });

  gtk_button_clicked(GTK_BUTTON(form.Button1->Handle()));

  EXPECT_EQ(shown, (std::vector<std::string>{"fault 1", "fault 2"}));
  EXPECT_EQ(testing_support::FindWindow(title), nullptr) << "no error dialog is left open";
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
  first->Show();
  std::string shown;
  WhenWindowMaps(g_get_application_name(), [&](GtkWindow* dialog) {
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
