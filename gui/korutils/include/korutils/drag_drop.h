// Drag-and-drop messages of the desktop programs and the list box that starts drags.
// Qt widgets (library KorUtilsUi).
#pragma once

#include <QEvent>
#include <QListWidget>
#include <QPoint>
#include <QPointer>

namespace korutils {

// Message numbers of the drag protocol.
enum DragMessage : int {
  kMsgMayDrop = 1124,    // may the drop happen here?  word: key flags, point: the point
  kMsgDrop = 1125,       // the drop; same arguments
  kMsgDragStart = 1126,  // posted to a drag target: word = source control id, value = source item
};

// A drag message as a custom event (type QEvent::User + message number).
class DragEvent : public QEvent {
 public:
  DragEvent(int message, quintptr word, QPoint point = {}, QObject* source = nullptr, qintptr value = 0)
      : QEvent(eventType(message)), message_(message), word_(word), point_(point), source_(source), value_(value) {}
  static QEvent::Type eventType(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }
  static bool isDragEvent(const QEvent* e) {
    return e->type() == eventType(kMsgMayDrop) || e->type() == eventType(kMsgDrop) ||
           e->type() == eventType(kMsgDragStart);
  }
  int message() const { return message_; }
  quintptr word() const { return word_; }
  QPoint point() const { return point_; }
  QObject* source() const { return source_; }
  qintptr value() const { return value_; }
  // The receiver's answer (1124: non-zero takes the drop).
  void setAnswer(long answer) { answer_ = answer; }
  long answer() const { return answer_; }

 private:
  int message_;
  quintptr word_;
  QPoint point_;
  QPointer<QObject> source_;
  qintptr value_;
  long answer_ = 0;
};

// Sends a drag message to `target` and returns its answer (0 without a target).
long sendDragMessage(QObject* target, int message, quintptr word, QPoint point = {}, QObject* source = nullptr,
                     qintptr value = 0);

// Whether a move from `from` to `to` starts a drag: more than 3 pixels sideways or 4 or
// more up or down.
bool dragThresholdPassed(QPoint from, QPoint to);

// Modifier state as the key flags of a mouse message (4 Shift, 8 Ctrl).
unsigned keyFlags(Qt::KeyboardModifiers modifiers);

// A list box whose selection can be dragged.
class CDDListBox : public QListWidget {
 public:
  explicit CDDListBox(QWidget* parent = nullptr);

  // The window that receives the drag start (1126).
  void SetTarget(QObject* target) { target_ = target; }
  // Control id sent with the drag start.
  void setControlId(int id) { id_ = id; }
  // Item at the point (client coordinates), or -1.
  int IndexFromPoint(QPoint point) const;
  // Selection change for a click on `index` with the key flags of the message.
  void UpdateSelection(int index, unsigned keyFlags, QPoint point);

  // Mouse handling (the widget's events call these).
  void OnLButtonDown(unsigned keyFlags, QPoint point);
  void OnLButtonUp(unsigned keyFlags, QPoint point);
  void OnMouseMove(unsigned keyFlags, QPoint point);
  bool pressed() const { return pressed_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  QPoint start_;
  bool pressed_ = false;
  int anchor_ = 0;
  bool wasSelected_ = false;
  int id_ = 0;
  QPointer<QObject> target_;
};

}  // namespace korutils
