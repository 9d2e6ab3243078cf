/*
 * Adds the retrieval thread's byte reports to a running total and rewrites the cell's text at each
 * report, with the unit chosen afresh from the total.
 */
#include "vyrbytescounter.h"

#include <cmath>

#include "vyrgetthread.h"

vyrBytesCounter::vyrBytesCounter() : QObject(), QTableWidgetItem() { setText(QStringLiteral("%1 byte(s)").arg(0)); }

vyrBytesCounter::~vyrBytesCounter() = default;

void vyrBytesCounter::setGetThread(vyrGetThread* thread) {
  connect(thread, &vyrGetThread::newBytes, this, &vyrBytesCounter::slotNewBytes);
}

void vyrBytesCounter::slotNewBytes(QByteArray /*staID*/, double nbyte) {
  // Left out of the sum, since a single NaN would make the total NaN for good.
  if (!std::isfinite(nbyte) || nbyte < 0) return;
  byteCount += nbyte;
  if (byteCount < 1000) {
    setText(QStringLiteral("%1 byte(s)").arg(static_cast<qint64>(byteCount)));
  } else if (byteCount < 1000000) {
    // At least five characters wide, up to six significant digits: 1500 bytes read "  1.5 kb".
    setText(QStringLiteral("%1 kb").arg(byteCount / 1000, 5, 'g', 6));
  } else {
    setText(QStringLiteral("%1 Mb").arg(byteCount / 1000000, 5, 'g', 6));
  }
}
