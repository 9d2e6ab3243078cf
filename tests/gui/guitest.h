#ifndef VYR_GUITEST_H
#define VYR_GUITEST_H

// Shared start of the window tests: a private HOME before any settings
// object exists (the toolkit keeps the store's path once it has one), the
// program's settings identity, and "C" number formatting.

#include <QApplication>
#include <QTest>
#include <clocale>

#include "testsupport.h"
#include "vyrsettings.h"

#define VYR_QTEST_MAIN(TestClass)           \
  int main(int argc, char** argv) {         \
    vyrtest::isolateHome();                 \
    QApplication app(argc, argv);           \
    std::setlocale(LC_NUMERIC, "C");        \
    vyrSettings::setIdentity();             \
    TestClass test;                         \
    return QTest::qExec(&test, argc, argv); \
  }

#endif
