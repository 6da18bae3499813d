#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

using namespace platform;
using testing_support::WhenMapped;

namespace {

class TMainProbe : public TProbeForm {
public:
  explicit TMainProbe(TComponent* AOwner) : TProbeForm(AOwner, ProbeDefinition) {}
};

TMainProbe* mainForm = nullptr;

// Run ends the application's loop for good, so this binary holds this one test.
TEST(ApplicationRun, ClosingTheMainWindowEndsTheLoopClosingAnotherOnlyHidesIt) {
  TProbeForm* other = nullptr;
  bool otherHiddenWhileRunning = false;
  Application.CreateForm<mainForm>();
  // Run creates the main window; the action runs inside its loop once the window is up.
  WhenMapped running(
      "the main window", [&] { return mainForm != nullptr ? mainForm->Handle() : nullptr; },
      [&](GtkWindow*) {
        other = new TProbeForm(&Application, ProbeDefinition);
        other->Show();
        other->Close();
        otherHiddenWhileRunning = !other->Visible() && !Application.Terminated();
        mainForm->Close();
      });

  Application.Run();

  ASSERT_NE(mainForm, nullptr);
  EXPECT_EQ(Application.MainForm(), mainForm);
  EXPECT_TRUE(otherHiddenWhileRunning);
  EXPECT_TRUE(Application.Terminated());
  EXPECT_EQ(Application.ComponentCount(), 2) << "windows stay owned by the application";
}

} // namespace
