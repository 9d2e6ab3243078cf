#include <QCoreApplication>
#include <gtest/gtest.h>

#include "testsupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyrtest::isolateHome();
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
