// An up-down control: two arrow buttons beside a buddy edit box whose whole number they step
// within a range, faster the longer an arrow is held.  Qt widget (library KorUtilsUi).
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;
class QToolButton;

namespace korutils {

class CUpDownCtrl : public QWidget {
 public:
  // After `seconds` of holding an arrow, each step is `increment`.
  struct Accel {
    int seconds;
    int increment;
  };
  explicit CUpDownCtrl(QWidget* parent = nullptr);

  // The edit box whose number the control sets; its Up and Down keys step too.
  void SetBuddy(QLineEdit* buddy);
  QLineEdit* GetBuddy() const { return buddy_; }
  void SetRange(int lower, int upper);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  void SetAccel(std::vector<Accel> steps);
  // The buddy's number (the last position when the buddy holds none), within the range.
  int GetPos() const;
  void SetPos(int pos);
  // The increment after an arrow was held `heldMs` milliseconds (1 before the first step).
  int Increment(long heldMs) const;
  // One step up (+1) or down (-1) after `heldMs` of holding; the buddy shows the result.
  void Step(int direction, long heldMs = 0);
  // Told the position and the step before a step is taken; returns the step to take.
  std::function<int(int pos, int delta)> deltaPos;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QToolButton* arrow(Qt::ArrowType type, int direction);
  QLineEdit* buddy_ = nullptr;
  int lower_ = 0, upper_ = 100, pos_ = 0;
  std::vector<Accel> accel_;
  QElapsedTimer held_;
};

}  // namespace korutils
