#include <QCoreApplication>
#include <clocale>
#include <gtest/gtest.h>

#include "testsupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyrtest::isolateHome();
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
