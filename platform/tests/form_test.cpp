/*
 * Tests windows with real GTK widgets under a running window manager: building from a definition,
 * bounds, tab order, stacking, closing and destruction. Forms are made with new and handed to a
 * local TComponent that destroys them, so no test deletes one itself. Effects that depend on GTK's
 * layout or the window manager arrive only while the main loop spins, so the tests wait for them
 * with RunUntil. Broken definitions go through TProbeForm, which checks at run time and throws.
 */
#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using testing_support::GtkTest;
using testing_support::RunUntil;

namespace {

// Counts hidden windows as well as shown ones, across the whole process, so tests compare it with
// a count taken earlier instead of with a fixed number.
int CountToplevels() {
  GList* toplevels = gtk_window_list_toplevels();
  const int count = static_cast<int>(g_list_length(toplevels));
  // Frees only the list cells; GTK gives no references to the windows in it.
  g_list_free(toplevels);
  return count;
}

GtkAllocation AllocationOf(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return allocation;
}

class FormTest : public GtkTest {};

TEST_F(FormTest, ConstructionAppliesTheDefinition) {
  TComponent owner(nullptr);
  auto* form = new TProbeForm(&owner, ProbeDefinition);

  EXPECT_EQ(form->Name, "Probe");
  EXPECT_EQ(form->Caption(), "Probe");
  ASSERT_NE(form->Button1, nullptr);
  ASSERT_NE(form->SpeedButton1, nullptr);
  EXPECT_EQ(form->Button1->Name, "Button1");
  EXPECT_EQ(form->Button1->Caption(), "Button1");
  EXPECT_EQ(form->Button1->Owner(), form);
  // Building the form already sets the focus widget, before the window has ever been shown.
  EXPECT_EQ(gtk_window_get_focus(form->Handle()), form->Button1->Handle())
      << "the first tab stop has the focus";
  EXPECT_FALSE(form->Visible()) << "construction does not show the window";

  // Emits the clicked signal at once, so neither a shown window nor a spin of the main loop is
  // needed before Clicks is read.
  gtk_button_clicked(GTK_BUTTON(form->Button1->Handle()));
  gtk_button_clicked(GTK_BUTTON(form->SpeedButton1->Handle()));
  EXPECT_EQ(form->Clicks, 2) << "both events are bound to the handler named in the definition";
}

TEST_F(FormTest, ShownControlsHaveExactlyTheirDefinedBoundsWhateverTheirText) {
  TComponent owner(nullptr);
  auto* form = new TProbeForm(&owner, ProbeDefinition);
  form->Show();
  // Being mapped is not enough: a widget that has not been laid out yet reports a width of 1, so
  // the wait lasts until a real allocation has come.
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_mapped(form->Button1->Handle()) &&
           AllocationOf(form->Button1->Handle()).width > 1;
  }));

  // ProbeDefinition gives Left and Top but no size, so 80 by 27 is the size the controls start
  // with. SpeedButton1 has a caption much too long for it and must still measure 80.
  const struct {
    TControl* control;
    GdkRectangle expected;
  } cases[] = {
      {form->Button1, {384, 328, 80, 27}},
      {form->SpeedButton1, {10, 20, 80, 27}},
  };
  for (const auto& [control, expected] : cases)
    EXPECT_EQ(AllocationOf(control->Handle()), expected) << control->Name;
}

TEST_F(FormTest, OwnerDestroysItsWindowsAndTheirWidgets) {
  const int before = CountToplevels();
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* form = new TProbeForm(owner.get(), ProbeDefinition);
  GtkWidget* button = form->Button1->Handle();
  // A weak pointer takes no reference, so it does not keep the button alive, and GObject sets the
  // variable to null when the button goes. The check after the reset therefore never touches a
  // dead widget.
  g_object_add_weak_pointer(G_OBJECT(button), reinterpret_cast<gpointer*>(&button));
  ASSERT_EQ(CountToplevels(), before + 1);

  // Deletes the form through its owner. Its destructor destroys the window first and then the
  // controls, which hold references to their widgets until then.
  owner.reset();

  EXPECT_EQ(CountToplevels(), before);
  EXPECT_EQ(button, nullptr) << "the button's widget was finalized";
}

// One definition with a single fault, and what the exception's text must contain.
struct BrokenDefinition {
  const char* fault;
  TWindowDefinition definition;
  const char* where; // how the error message begins: the window, control and event at fault
  const char* named; // what the error message must name
};

// The event is real and the handler is not; in UnknownEvent below it is the other way round.
constexpr TEventBinding ClickToUnknownHandler[] = {{"OnClick", "ButtonKlick"}};
constexpr TEventBinding UnknownEvent[] = {{"OnDoubleClick", "ButtonClick"}};

// The SpeedButton1 entry is correct on purpose. Without it the published field SpeedButton1 would
// have no control, and the definition would hold a second fault that could be reported instead.
constexpr TControlDefinition UnknownClassControls[] = {
    {.ClassName = "TFancyButton", .Name = "Button1"},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"}};
constexpr TControlDefinition UnknownHandlerControls[] = {
    {.ClassName = "TButton", .Name = "Button1", .Events = ClickToUnknownHandler},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"}};
constexpr TControlDefinition UnknownEventControls[] = {
    {.ClassName = "TButton", .Name = "Button1", .Events = UnknownEvent},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"}};
constexpr TControlDefinition ControlWithoutFieldControls[] = {
    {.ClassName = "TButton", .Name = "Button1"},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"},
    {.ClassName = "TButton", .Name = "Button7"}};
// TProbeForm also publishes SpeedButton1, which nothing here fills. No control is at fault, so the
// expected message begins with the window alone.
constexpr TControlDefinition FieldWithoutControlControls[] = {
    {.ClassName = "TButton", .Name = "Button1"}};
// The class exists, but the field Button1 is a pointer to TButton.
constexpr TControlDefinition WrongClassControls[] = {
    {.ClassName = "TSpeedButton", .Name = "Button1"},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"}};
constexpr TControlDefinition ControlNamedTwiceControls[] = {
    {.ClassName = "TButton", .Name = "Button1"},
    {.ClassName = "TSpeedButton", .Name = "SpeedButton1"},
    {.ClassName = "TButton", .Name = "Button1", .Left = 100}};

// The expected place is as narrow as the fault allows: an unknown handler is traced to
// Broken.Button1.OnClick, while an unknown event is reported at its control, Broken.Button1, and
// named in the text.
const BrokenDefinition BrokenDefinitions[] = {
    {"unknown control class",
     {.Name = "Broken", .Controls = UnknownClassControls},
     "Broken.Button1: ",
     "TFancyButton"},
    {"unknown handler",
     {.Name = "Broken", .Controls = UnknownHandlerControls},
     "Broken.Button1.OnClick: ",
     "ButtonKlick"},
    {"unknown event",
     {.Name = "Broken", .Controls = UnknownEventControls},
     "Broken.Button1: ",
     "OnDoubleClick"},
    {"control without a field",
     {.Name = "Broken", .Controls = ControlWithoutFieldControls},
     "Broken.Button7: ",
     "Button7"},
    {"field without a control",
     {.Name = "Broken", .Controls = FieldWithoutControlControls},
     "Broken: ",
     "SpeedButton1"},
    {"control of the wrong class for its field",
     {.Name = "Broken", .Controls = WrongClassControls},
     "Broken.Button1: ",
     "Button1"},
    {"control named twice",
     {.Name = "Broken", .Controls = ControlNamedTwiceControls},
     "Broken.Button1: ",
     "twice"},
};

TEST_F(FormTest, BrokenDefinitionFailsConstructionNamingTheCulpritAndLeavesNothing) {
  for (const BrokenDefinition& broken : BrokenDefinitions) {
    SCOPED_TRACE(broken.fault);
    TComponent owner(nullptr);
    const int before = CountToplevels();
    try {
      // The exception leaves the constructor after the TForm base is complete, so the language
      // runs the base destructor and frees the memory. That destructor has to destroy the window,
      // and the owner must no longer list the form.
      new TProbeForm(&owner, broken.definition);
      ADD_FAILURE() << "construction succeeded";
    } catch (const EWindowDefinitionError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(broken.where)) << error.what();
      EXPECT_NE(std::string(error.what()).find(broken.named), std::string::npos) << error.what();
    }
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(CountToplevels(), before) << "the half-built window was destroyed";
  }
}

// Three tab stops whose tab order follows neither their order in the definition nor their
// places from left to right.
class TThreeButtons : public TForm {
public:
  explicit TThreeButtons(TComponent* AOwner);
  TButton* LeftButton = nullptr;
  TButton* MiddleButton = nullptr;
  TButton* RightButton = nullptr;
};

constexpr TPublishedField ThreeButtonsFields[] = {
    PublishField<&TThreeButtons::LeftButton>(),
    PublishField<&TThreeButtons::MiddleButton>(),
    PublishField<&TThreeButtons::RightButton>(),
};

// Sorted by TabOrder this gives MiddleButton (0), RightButton (1), LeftButton (2). Definition
// order would start with RightButton and screen order with LeftButton, so neither can pass for the
// tab order.
constexpr TControlDefinition ThreeButtonsControls[] = {
    {.ClassName = "TButton", .Name = "RightButton", .Left = 200, .TabOrder = 1},
    {.ClassName = "TButton", .Name = "LeftButton", .Left = 0, .TabOrder = 2},
    {.ClassName = "TButton", .Name = "MiddleButton", .Left = 100, .TabOrder = 0},
};

constexpr TWindowDefinition ThreeButtonsDefinition{.Name = "ThreeButtons",
                                                   .ClientWidth = 300,
                                                   .ClientHeight = 50,
                                                   .Controls = ThreeButtonsControls};

// No control here binds an event, so the list of methods is empty.
constexpr TPublished ThreeButtonsPublished{ThreeButtonsFields, {}};

TThreeButtons::TThreeButtons(TComponent* AOwner) : TForm(AOwner) {
  ApplyDefinition<ThreeButtonsDefinition, ThreeButtonsPublished>();
}

// The first Tab after the window is shown already moves on from the first stop, and Shift+Tab
// walks the same order backwards; both wrap around.
TEST_F(FormTest, TabMovesTheFocusInTabOrder) {
  // Each list starts with the stop focused before any key, followed by one stop for each of three
  // moves. Three moves over three buttons end where they began, which shows the wrap.
  const struct {
    const char* key;
    GtkDirectionType direction; // what Tab and Shift+Tab are bound to
    std::vector<std::string> stops;
  } cases[] = {
      {"Tab", GTK_DIR_TAB_FORWARD, {"MiddleButton", "RightButton", "LeftButton", "MiddleButton"}},
      {"Shift+Tab",
       GTK_DIR_TAB_BACKWARD,
       {"MiddleButton", "LeftButton", "RightButton", "MiddleButton"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.key);
    // A new window for each direction, so that both walks start from the first stop with no focus
    // left over from the other.
    TComponent owner(nullptr);
    auto* form = new TThreeButtons(&owner);
    ASSERT_TRUE(testing_support::ShowUntilMapped(*form));
    // The window manager may leave a new window without the focus (its focus-stealing
    // prevention weighs the times of input it has seen); showing it again asks for it.
    if (!RunUntil([&] { return gtk_window_is_active(form->Handle()); }, 2000))
      form->Show();
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(form->Handle()); }));

    auto focused = [&]() -> std::string {
      GtkWidget* focus = gtk_window_get_focus(form->Handle());
      for (TButton* button : {form->LeftButton, form->MiddleButton, form->RightButton})
        if (button->Handle() == focus)
          return button->Name;
      // Also the answer when nothing has the focus, so a lost focus shows up as a readable
      // mismatch in the list.
      return "(another widget)";
    };
    std::vector<std::string> stops{focused()};
    for (int i = 0; i < 3; ++i) {
      // Emits the signal that GTK's key bindings for Tab emit, so the test needs no synthetic key
      // events.
      g_signal_emit_by_name(form->Handle(), "move-focus", row.direction);
      stops.push_back(focused());
    }
    EXPECT_EQ(stops, row.stops);
  }
}

// The windows of the screen from bottom to top, as the window manager stacks them.
std::vector<GdkWindow*> StackingOrder() {
  // Stays empty if the window manager does not publish its stacking order, as GDK then returns a
  // null list.
  std::vector<GdkWindow*> stack;
  GList* windows = gdk_screen_get_window_stack(gdk_screen_get_default());
  for (GList* item = windows; item != nullptr; item = item->next) {
    stack.push_back(GDK_WINDOW(item->data));
    // The list holds a reference to each window, released here. The vector's pointers are
    // therefore good for comparing with windows that the forms keep alive, not for use on their
    // own.
    g_object_unref(item->data);
  }
  g_list_free(windows);
  return stack;
}

// Later in the stack means higher. A window missing from the stack makes the answer false in both
// directions, so a caller waiting on this keeps waiting instead of taking it as in front.
bool Above(TForm& upper, TForm& lower) {
  const std::vector<GdkWindow*> stack = StackingOrder();
  const auto at = [&](TForm& form) {
    return std::ranges::find(stack, gtk_widget_get_window(GTK_WIDGET(form.Handle())));
  };
  return at(upper) != stack.end() && at(lower) != stack.end() && at(upper) > at(lower);
}

// Show on a window that is shown already brings it to the front with the focus, from behind
// another window and from minimized, as the window manager sees it.
TEST_F(FormTest, ShowBringsAShownWindowToTheFrontWithTheFocus) {
  // The first row does nothing in leave, because showing the second window has already put the
  // first one behind it.
  const struct {
    const char* state;
    std::function<void(TForm& behind)> leave;
  } cases[] = {
      {"behind another window", [](TForm&) {}},
      {"minimized", [](TForm& behind) { gtk_window_iconify(behind.Handle()); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.state);
    TComponent owner(nullptr);
    auto* behind = new TProbeForm(&owner, ProbeDefinition);
    auto* front = new TProbeForm(&owner, ProbeDefinition);
    ASSERT_TRUE(testing_support::ShowUntilMapped(*behind));
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(behind->Handle()); }));
    ASSERT_TRUE(testing_support::ShowUntilMapped(*front));
    ASSERT_TRUE(RunUntil([&] {
      return gtk_window_is_active(front->Handle()) && Above(*front, *behind);
    })) << "the window shown last is not in front with the focus";
    row.leave(*behind);
    // The condition never holds, so this simply spins the loop for 200 ms and its result is
    // ignored. It gives the window manager time to carry out the minimizing before Show is called.
    RunUntil([] { return false; }, 200);

    behind->Show();

    EXPECT_TRUE(RunUntil([&] {
      return gtk_window_is_active(behind->Handle()) && Above(*behind, *front) &&
             gtk_widget_get_mapped(GTK_WIDGET(behind->Handle()));
    })) << "active: "
        << gtk_window_is_active(behind->Handle()) << ", in front: " << Above(*behind, *front);
    // Raising one window must not hide the other.
    EXPECT_TRUE(front->Visible());
  }
}

TEST_F(FormTest, CloseHidesAWindowThatIsNotTheMainWindowUnlessTheQueryRefuses) {
  TComponent owner(nullptr);
  auto* form = new TProbeForm(&owner, ProbeDefinition);
  ASSERT_TRUE(testing_support::ShowUntilMapped(*form));

  // Close asks this first and returns on false, before OnClose or hiding, so visibility can be
  // checked straight away.
  form->OnCloseQuery = [](TObject*, bool& canClose) { canClose = false; };
  form->Close();
  EXPECT_TRUE(form->Visible());

  // With no handler set, CloseQuery keeps its default of true and the next close goes through.
  form->OnCloseQuery = nullptr;
  // GTK delivers the delete event later from the main loop, hence the wait that follows. The
  // form's handler runs Close and returns TRUE, which stops GTK from destroying the window.
  gtk_window_close(form->Handle()); // what the window manager's close button sends
  ASSERT_TRUE(RunUntil([&] { return !form->Visible(); }));
  EXPECT_EQ(owner.ComponentCount(), 1) << "hidden, not destroyed";
  // Only closing the application's main form terminates it, and this form was never made that.
  EXPECT_FALSE(Application.Terminated());
}

} // namespace
