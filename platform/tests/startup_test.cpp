#include "gtk_test_support.hpp"
#include "probe_form.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

using namespace platform;

namespace {

// What run writes to standard error, taken at the descriptor, where the report goes.
std::string StderrOf(const std::function<void()>& run) {
  std::fflush(stderr);
  std::FILE* captured = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(captured), STDERR_FILENO);
  run();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(captured);
  for (int c; (c = std::fgetc(captured)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(captured);
  return text;
}

// The one line the layer writes for an exception that ends start-up.
std::string ReportLine(const std::string& className, const std::string& message) {
  return std::string(g_get_prgname()) + ": exception " + className + ": " + message + "\n";
}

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
  int status = 0;
  const std::string report = StderrOf([&] {
    status = Execute([] {
      new TFailingMain();
      Application.Run();
    });
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report, ReportLine("(anonymous namespace)::EMainObjectFailure",
                               "the main object could not be built"));
}

TEST(Startup, AnExceptionOfAnyTypeIsReportedByItsType) {
  int status = 0;
  const std::string report = StderrOf([&] { status = Execute([] { throw 42; }); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report, ReportLine("int", "An exception of class int was raised."));
}

} // namespace
