#ifndef VYR_SOURCEMODEL_H
#define VYR_SOURCEMODEL_H

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <atomic>
#include <memory>
#include <vector>

// The STR records of one source-table as the Add Mountpoints dialog shows
// them: column c is field c + 1 of a record. Parsed once, off the main
// thread: every shown field is a slice of one text, so a table of hundreds
// of thousands of records costs little beyond its text and no object per
// cell.
class vyrSourceRecords {
 public:
  static constexpr int maxColumns = 18;
  static constexpr int colMountpoint = 0, colFormat = 2, colLatitude = 8, colLongitude = 9, colNmea = 10;

  // The 18 header labels.
  static const QStringList& labels();

  // The records of a downloaded table (lines with their line ends), in the
  // order received; the first record fixes the column count. nullptr when
  // the stop flag was raised meanwhile.
  static std::unique_ptr<vyrSourceRecords> parse(const QStringList& lines, const std::atomic<bool>* stop = nullptr);

  int rows() const { return int(counts.size()); }
  int columns() const { return columnCount; }
  // Whether the record has the field of this column at all.
  bool has(int row, int column) const;
  // The field as shown (the nmea flag as "no" or "yes"); empty where the
  // record has no such field.
  QStringView field(int row, int column) const;

  // Row numbers in the order of one column, as a click on its header sorts
  // them: rows that have the field sorted stably by its text, the others
  // after them in their present order.
  void sort(std::vector<int>& rowOrder, int column, Qt::SortOrder sortOrder) const;
  // Every row number, in the order of one column as sort makes it.
  std::vector<int> order(int column, Qt::SortOrder sortOrder) const;

 private:
  int columnCount = 0;
  QString text;                // the shown fields of every record, each followed by ';'
  std::vector<quint32> cuts;   // per record columnCount + 1 field starts in text
  std::vector<quint8> counts;  // fields a record has, at most columnCount
};

// The source-table view's model over parsed records, sorted in place.
class vyrSourceModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit vyrSourceModel(QObject* parent = nullptr);
  ~vyrSourceModel() override;

  // Shows these records in the order given, which must be every one of
  // them sorted by the mountpoint ascending (as
  // records->order(vyrSourceRecords::colMountpoint, Qt::AscendingOrder)
  // makes it, off the main thread for a large table).
  void setRecords(std::unique_ptr<vyrSourceRecords> records, std::vector<int> byMountpoint);
  // A cell's text as shown; empty where the record has no such field.
  QString text(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  std::unique_ptr<vyrSourceRecords> records;
  std::vector<int> order;  // shown row -> record
  int sortedColumn = -1;
  Qt::SortOrder sortedOrder = Qt::AscendingOrder;
};

#endif
