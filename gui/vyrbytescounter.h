#ifndef VYR_BYTESCOUNTER_H
#define VYR_BYTESCOUNTER_H

#include <QByteArray>
#include <QObject>
#include <QTableWidgetItem>

class vyrGetThread;

// The "bytes" cell of a row of the mountpoint table: adds up what the
// stream's retrieval thread reports and shows the total in bytes, kilobytes
// or megabytes (decimal units). It counts from zero from its creation; the
// table owns it, and deleting it drops any count still queued for it.
class vyrBytesCounter : public QObject, public QTableWidgetItem {
  Q_OBJECT

 public:
  vyrBytesCounter();
  ~vyrBytesCounter() override;

  // Counts the thread's reports (queued: they come from the thread).
  void setGetThread(vyrGetThread* thread);

 public slots:
  void slotNewBytes(QByteArray staID, double nbyte);

 private:
  double byteCount = 0;
};

#endif
