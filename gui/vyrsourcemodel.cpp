#include "vyrsourcemodel.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// A record without its line end, which would otherwise end up in the last
// field (and make a short record's nmea "0\r\n" read as "yes").
QStringView withoutLineEnd(QStringView line) {
  qsizetype n = line.size();
  while (n > 0 && (line[n - 1] == QLatin1Char('\n') || line[n - 1] == QLatin1Char('\r'))) --n;
  return line.first(n);
}

bool isRecord(const QString& line) { return line.startsWith(QLatin1String("STR")); }

}  // namespace

const QStringList& vyrSourceRecords::labels() {
  static const QStringList list =
      QStringLiteral(
          "mountpoint,identifier,format,format-details,carrier,system,network,country,latitude,longitude,nmea,"
          "solution,generator,compress.,authentic.,fee,bitrate,misc")
          .split(QLatin1Char(','));
  return list;
}

std::unique_ptr<vyrSourceRecords> vyrSourceRecords::parse(const QStringList& lines, const std::atomic<bool>* stop) {
  auto records = std::make_unique<vyrSourceRecords>();
  qint64 size = 0;
  qsizetype rows = 0;
  const QString* first = nullptr;
  for (const QString& line : lines) {
    if (!isRecord(line)) continue;
    if (!first) first = &line;
    size += line.size() + 1;
    ++rows;
  }
  if (!first) return records;
  // A broadcaster's first record cannot make more columns than there are
  // labels (a record of a million ";" would ask for a million columns).
  records->columnCount = int(qMin<qsizetype>(maxColumns, withoutLineEnd(*first).count(QLatin1Char(';'))));
  const int stride = records->columnCount + 1;
  // Field starts are kept in 32 bits; the size cap of a download keeps
  // every table far below that, and a text beyond it is not shown.
  if (size >= qint64(std::numeric_limits<quint32>::max()) || rows > std::numeric_limits<int>::max() / stride) {
    return std::make_unique<vyrSourceRecords>();
  }
  records->text.reserve(qsizetype(size));
  records->cuts.assign(size_t(rows) * size_t(stride), 0);
  records->counts.assign(size_t(rows), 0);

  qsizetype row = 0;
  for (const QString& line : lines) {
    if (!isRecord(line)) continue;
    if (stop && (row & 0xfff) == 0 && stop->load()) return nullptr;
    quint32* cut = records->cuts.data() + size_t(row) * size_t(stride);
    const QStringView record = withoutLineEnd(line);
    // Field 0 is the kind; fields 1 and on fill the columns. The record
    // goes in at once, each field ending in ';' (the last one's added).
    const qsizetype kindEnd = record.indexOf(QLatin1Char(';'));
    int n = 0;
    if (kindEnd >= 0 && records->columnCount > 0) {
      const qsizetype base = records->text.size();
      records->text.append(record.mid(kindEnd + 1));
      records->text.append(QLatin1Char(';'));
      const qsizetype end = records->text.size();
      qsizetype at = base;
      for (; at < end && n < records->columnCount; ++n) {
        cut[n] = quint32(at);
        at = records->text.indexOf(QLatin1Char(';'), at) + 1;  // the last ';' is always there
      }
      records->text.truncate(at);  // what lies beyond the shown fields is not kept
    }
    for (int k = n; k < stride; ++k) cut[k] = quint32(records->text.size());
    records->counts[size_t(row++)] = quint8(n);
  }
  return records;
}

bool vyrSourceRecords::has(int row, int column) const {
  return row >= 0 && row < rows() && column >= 0 && column < counts[size_t(row)];
}

QStringView vyrSourceRecords::field(int row, int column) const {
  if (!has(row, column)) return QStringView();
  const size_t at = size_t(row) * size_t(columnCount + 1) + size_t(column);
  const QStringView value = QStringView(text).mid(cuts[at], qsizetype(cuts[at + 1]) - qsizetype(cuts[at]) - 1);
  if (column == colNmea) return value == QLatin1String("0") ? QStringView(u"no") : QStringView(u"yes");
  return value;
}

void vyrSourceRecords::sort(std::vector<int>& rowOrder, int column, Qt::SortOrder sortOrder) const {
  // Each row's field looked up once, then the pairs sorted: the compare is
  // all that runs n log n times.
  struct Key {
    QStringView text;
    int row;
  };
  std::vector<Key> keys;
  keys.reserve(rowOrder.size());
  std::vector<int> without;
  for (int r : rowOrder) {
    if (has(r, column)) {
      keys.push_back({field(r, column), r});
    } else {
      without.push_back(r);
    }
  }
  if (sortOrder == Qt::AscendingOrder) {
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.text.compare(b.text) < 0; });
  } else {
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return b.text.compare(a.text) < 0; });
  }
  size_t i = 0;
  for (const Key& k : keys) rowOrder[i++] = k.row;
  for (int r : without) rowOrder[i++] = r;
}

std::vector<int> vyrSourceRecords::order(int column, Qt::SortOrder sortOrder) const {
  std::vector<int> rowOrder(static_cast<size_t>(rows()));
  std::iota(rowOrder.begin(), rowOrder.end(), 0);
  sort(rowOrder, column, sortOrder);
  return rowOrder;
}

vyrSourceModel::vyrSourceModel(QObject* parent) : QAbstractTableModel(parent) {}

vyrSourceModel::~vyrSourceModel() = default;

void vyrSourceModel::setRecords(std::unique_ptr<vyrSourceRecords> newRecords, std::vector<int> byMountpoint) {
  Q_ASSERT(newRecords && byMountpoint.size() == size_t(newRecords->rows()));
  beginResetModel();
  records = std::move(newRecords);
  order = std::move(byMountpoint);
  sortedColumn = vyrSourceRecords::colMountpoint;
  sortedOrder = Qt::AscendingOrder;
  endResetModel();
}

QString vyrSourceModel::text(int row, int column) const {
  if (row < 0 || size_t(row) >= order.size()) return QString();
  return records->field(order[size_t(row)], column).toString();
}

int vyrSourceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(order.size()); }

int vyrSourceModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !records ? 0 : records->columns();
}

QVariant vyrSourceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
  const int row = index.row();
  if (row < 0 || size_t(row) >= order.size() || !records->has(order[size_t(row)], index.column())) return QVariant();
  return text(row, index.column());
}

QVariant vyrSourceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < vyrSourceRecords::labels().size()) {
    return vyrSourceRecords::labels().at(section);
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags vyrSourceModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void vyrSourceModel::sort(int column, Qt::SortOrder sortOrder) {
  if (!records || column < 0 || column >= records->columns()) return;
  // Sorting stably by what the rows are already sorted by changes nothing.
  if (column == sortedColumn && sortOrder == sortedOrder) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const std::vector<int> before = order;
  records->sort(order, column, sortOrder);
  // Selected rows and the current one follow their records.
  std::vector<int> rowOfRecord(order.size());
  for (size_t i = 0; i < order.size(); ++i) rowOfRecord[size_t(order[i])] = int(i);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) {
    to.append(index(rowOfRecord[size_t(before[size_t(i.row())])], i.column()));
  }
  changePersistentIndexList(from, to);
  sortedColumn = column;
  sortedOrder = sortOrder;
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
