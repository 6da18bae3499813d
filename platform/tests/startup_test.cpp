#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform;

namespace {

struct EMainObjectFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A main object whose constructor opens a window and then fails.
class TFailingMain : public TObject {
public:
  TFailingMain() {
    (new TProbeForm(&Application, ProbeDefinition))->Show();
    throw EMainObjectFailure("the main object could not be built");
  }
};

TEST(Startup, AnExceptionDuringStartupIsReportedWithItsClassAndGivesStatus1) {
  TFailingMain* main = nullptr;
  bool ran = false;
  testing::internal::CaptureStderr();
  const int status = Execute([&] {
    main = new TFailingMain();
    ran = true;
    Application.Run();
  });
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 1);
  EXPECT_EQ(main, nullptr) << "the reference stays unassigned";
  EXPECT_FALSE(ran);
  EXPECT_NE(report.find("EMainObjectFailure"), std::string::npos) << report;
  EXPECT_NE(report.find("the main object could not be built"), std::string::npos) << report;
}

TEST(Startup, AnExceptionOfAnyTypeIsReportedByItsType) {
  testing::internal::CaptureStderr();
  const int status = Execute([] { throw 42; });
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find("int"), std::string::npos) << report;
}

} // namespace
