#ifndef VYR_CASTER_H
#define VYR_CASTER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>

#include "gpsdecoder.h"
#include "vyrgetthread.h"
#include "vyrsettings.h"
#include "vyrutils.h"

class QFile;
class QTimer;
class vyrPortServer;


// The epoch synchronizer and keeper of the set of running streams: one
// retrieval thread per distinct stream URL, every observation at once to the
// unsynchronized port, and whole seconds, once the wait time has passed, to
// the synchronized ASCII file and port. What one call hands on or releases
// goes to each output in one write. Everything of it runs in the main thread
// (the threads' observations come as queued calls), so nothing needs a lock.
class vyrCaster : public QObject {
  Q_OBJECT

 public:
  vyrCaster(const QString& outFileName, int outPort);
  ~vyrCaster() override;

  void addGetThread(vyrGetThread* getThread);
  // The streams running or about to be made.
  int numStations() const { return static_cast<int>(stationIds.size() + toMake.size()); }
  // How long one turn of making threads may run before the rest waits for
  // the next turn of the event loop (at least one thread is made a turn);
  // tests set it to show the slicing.
  void setMakeSliceMs(int ms) { makeSliceMs = ms; }

 signals:
  void newMessage(QByteArray msg);
  void mountPointsRead(QList<vyrGetThread*>);

 public slots:
  // The observations of one decode call of a stream, in decoded order;
  // firstObs: the list begins with the call's first observation.
  void newObs(QByteArray staID, bool firstObs, t_obsList obs);
  void slotReadMountPoints();

 private:
  void dumpEpochs(long long from, long long to);
  // Appends one observation's line, or its record, to a release.
  void formatSynced(const t_obsInternal& obs, bool first, bool last);
  void writeSynced();
  // Logs a failure of the ASCII file once, until a write works again.
  void asciiFailed(const QString& reason);
  void readSamplingAndWait();
  void removeThread(vyrGetThread* thread);
  // Connects a thread and counts it as running, without starting it.
  void adopt(vyrGetThread* thread);
  void releaseAll();
  // Makes the threads of the current read, a slice at a time so that the
  // main thread never stands still for long; then reports and starts them.
  void makeThreads();

  // An entry of the stream set whose thread is still to be made.
  struct Entry {
    vyrMountPoint mountPoint;
    QByteArray staID;  // numbered where the list repeats the name
  };
  QList<Entry> toMake;
  QList<vyrGetThread*> fresh;  // made in this read, not started yet
  bool freshReported = false;  // the report of this read is out
  int startedInRead = 0;       // threads of this read started so far
  bool makeScheduled = false;
  int makeSliceMs = 20;

  std::unique_ptr<QFile> asciiFile;
  qint64 asciiEnd = 0;  // where the next release goes
  vyrFailureLatch asciiFileFailed;
  // Whether a late epoch is worth a log line: the outputs it would miss.
  vyrRecentSetting outFileSetting{vyrKeys::outFile};
  vyrRecentSetting outPortSetting{vyrKeys::outPort};
  // Observations awaiting release by integer GPS second; within one second
  // in arrival order (released newest first).
  std::map<long long, t_obsList> epochBuffer;
  // The release being formed: ASCII lines and port records.
  QByteArray asciiText;
  QByteArray syncRecords;
  long long lastDumpSecond;
  std::unique_ptr<vyrPortServer> syncPort;
  std::unique_ptr<vyrPortServer> unsyncPort;
  QList<QByteArray> stationIds;
  QList<vyrGetThread*> threads;
  // Removed threads that were asked to stop and have not ended yet; each is
  // deleted when it has.
  QList<vyrGetThread*> retiring;
  int samplingSeconds;
  int waitSeconds;
  std::unique_ptr<QTimer> rereadTimer;
  int rereadSeconds;
};

#endif
