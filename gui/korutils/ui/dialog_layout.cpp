#include "korutils/dialog_layout.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QSizePolicy>

namespace korutils {

QHBoxLayout* addCommandRow(QBoxLayout* to) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);  // the buttons keep to the right
  to->addLayout(row);
  return row;
}

QHBoxLayout* addCommandRow(QGridLayout* grid) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // below every row in use, whatever row numbers the dialog gave its controls
  grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount() > 0 ? grid->columnCount() : 1);
  return row;
}

QHBoxLayout* addButtonRow(QBoxLayout* to) {
  auto* row = new QHBoxLayout;
  to->addLayout(row);
  to->setAlignment(row, Qt::AlignLeft);
  return row;
}

QVBoxLayout* addButtonColumn(QBoxLayout* to) {
  auto* column = new QVBoxLayout;
  to->addLayout(column);
  to->setAlignment(column, Qt::AlignTop);
  return column;
}

void fitToText(QAbstractButton* button) {
  QSizePolicy p = button->sizePolicy();
  p.setHorizontalPolicy(QSizePolicy::Fixed);
  button->setSizePolicy(p);
}

}  // namespace korutils
