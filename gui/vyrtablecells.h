#ifndef VYR_TABLECELLS_H
#define VYR_TABLECELLS_H

#include <QString>
#include <QTableWidget>

// A table cell's text; empty where the row has no item in that column.
inline QString cellText(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString();
}

#endif
