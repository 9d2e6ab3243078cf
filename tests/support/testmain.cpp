#include <QCoreApplication>
#include <clocale>
#include <gtest/gtest.h>

#include "testsupport.h"
#include "vyrclock.h"

namespace {
// A test that fixes the clock leaves it running for the next one.
class ClockReset : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { vyrClock::clearFixed(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClockReset);
  vyrtest::isolateHome();
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
