/*
 * Implements two stacked arrow buttons that step an integer, shown in a buddy line edit when one
 * is set. Button clicks and the buddy's Up and Down keys both end in Step, which takes its size
 * from Increment, lets deltaPos alter it and hands the clamped result to SetPos. Buddy text that
 * parses as a number takes precedence over pos_, so a typed value is the base of the next step.
 */
#include "korutils/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace korutils {

CUpDownCtrl::CUpDownCtrl(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(arrow(Qt::UpArrow, 1));
  column->addWidget(arrow(Qt::DownArrow, -1));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QToolButton* CUpDownCtrl::arrow(Qt::ArrowType type, int direction) {
  auto* b = new QToolButton(this);
  b->setArrowType(type);
  b->setAutoRepeat(true);
  b->setFocusPolicy(Qt::NoFocus);
  connect(b, &QToolButton::pressed, this, [this] { held_.start(); });
  connect(b, &QToolButton::clicked, this,
          [this, direction] { Step(direction, held_.isValid() ? static_cast<long>(held_.elapsed()) : 0); });
  return b;
}

void CUpDownCtrl::SetBuddy(QLineEdit* buddy) {
  if (buddy_) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (!buddy_) return;
  buddy_->setAlignment(Qt::AlignRight);
  buddy_->installEventFilter(this);
  bool ok = false;
  const int v = buddy_->text().trimmed().toInt(&ok);
  if (ok) pos_ = std::clamp(v, std::min(lower_, upper_), std::max(lower_, upper_));
}

void CUpDownCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  pos_ = std::clamp(pos_, std::min(lower_, upper_), std::max(lower_, upper_));
}

void CUpDownCtrl::SetAccel(std::vector<Accel> steps) {
  // Increment relies on this ascending order; among equal seconds the caller's order stays, so the
  // later entry wins there.
  std::stable_sort(steps.begin(), steps.end(), [](const Accel& a, const Accel& b) { return a.seconds < b.seconds; });
  accel_ = std::move(steps);
}

int CUpDownCtrl::GetPos() const {
  const int lo = std::min(lower_, upper_), hi = std::max(lower_, upper_);
  if (buddy_) {
    bool ok = false;
    const long long v = buddy_->text().trimmed().toLongLong(&ok);
    // Parsed wider than int, so a typed 3000000000 in a range of 0 to 100 gives 100 instead of
    // falling back to pos_.
    if (ok) return static_cast<int>(std::clamp<long long>(v, lo, hi));
  }
  return std::clamp(pos_, lo, hi);
}

void CUpDownCtrl::SetPos(int pos) {
  pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
  if (buddy_) buddy_->setText(QString::number(pos_));
}

int CUpDownCtrl::Increment(long heldMs) const {
  int step = 1;
  // The last entry reached wins: with increment 1 at 0 seconds and 5 at 2 seconds, 1999 ms gives 1
  // and 2000 ms gives 5.
  for (const Accel& a : accel_)
    if (heldMs >= 1000L * a.seconds) step = a.increment;
  return std::max(step, 1);
}

void CUpDownCtrl::Step(int direction, long heldMs) {
  // a range given upper first counts the other way
  const int sign = lower_ <= upper_ ? 1 : -1;
  long long delta = static_cast<long long>(direction) * sign * Increment(heldMs);
  // The hook's result replaces the proposed change, so 0 keeps the position.
  if (deltaPos) delta = deltaPos(GetPos(), static_cast<int>(delta));
  const long long next = static_cast<long long>(GetPos()) + delta;
  SetPos(static_cast<int>(std::clamp<long long>(next, std::min(lower_, upper_), std::max(lower_, upper_))));
}

bool CUpDownCtrl::eventFilter(QObject* watched, QEvent* e) {
  if (watched == buddy_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
      Step(k->key() == Qt::Key_Up ? 1 : -1, 0);
      buddy_->selectAll();
      // Consumes the key, so the line edit does not handle it too.
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace korutils
