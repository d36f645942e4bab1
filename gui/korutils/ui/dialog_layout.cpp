#include "korutils/dialog_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QWidget>
#include <algorithm>

namespace korutils {

namespace {

// Room of the title bar's buttons (close, maximise, minimise) and its margins.
constexpr int kFrameButtons = 104;

// A spacer of the caption's width in the dialog's layout, added when the dialog is polished
// and resized whenever the caption changes.
class CaptionWidth : public QObject {
 public:
  explicit CaptionWidth(QWidget* dialog) : QObject(dialog) { dialog->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Polish || e->type() == QEvent::WindowTitleChange || e->type() == QEvent::FontChange)
      update(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  void update(QWidget* dialog) {
    QLayout* layout = dialog->layout();
    if (!layout) return;
    const QMargins m = layout->contentsMargins();
    const int width = std::max(0, captionWidth(dialog) - m.left() - m.right());
    if (!spacer_) {
      spacer_ = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      auto* box = qobject_cast<QBoxLayout*>(layout);
      auto* grid = qobject_cast<QGridLayout*>(layout);
      if (box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop)) {
        box->addSpacerItem(spacer_);
      } else if (grid) {
        grid->addItem(spacer_, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
      } else {  // a row is wide enough by its items, or the layout is not ours to change
        delete spacer_;
        spacer_ = nullptr;
        return;
      }
    }
    spacer_->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout->invalidate();
  }
  QSpacerItem* spacer_ = nullptr;  // owned by the layout
};

}  // namespace

int captionWidth(const QWidget* dialog) {
  return QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(dialog->windowTitle()) +
         kFrameButtons;
}

void fitCaption(QWidget* dialog) { new CaptionWidth(dialog); }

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
