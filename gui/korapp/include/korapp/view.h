// A view of a document in the main window: commands are routed to the active view by id.
#pragma once

#include <QWidget>

#include "korapp/menus.h"

namespace korapp {

class CDocument;

// State of a command as a view reports it.
struct CCmdUI {
  bool enabled = true;
  bool checked = false;
  QString text;  // a new menu text, when not empty
};

class CView : public QWidget {
 public:
  explicit CView(CDocument* doc, QWidget* parent = nullptr) : QWidget(parent), doc_(doc) {}
  CDocument* GetDocument() const { return doc_; }
  // Runs command `id`; false when the view does not handle it.
  virtual bool OnCmdMsg(int /*id*/) { return false; }
  // The command's state; false when the view does not handle it.
  virtual bool OnUpdateCmd(int /*id*/, CCmdUI& /*ui*/) { return false; }
  // Called when the view becomes the active one or stops being it.
  virtual void OnActivateView(bool /*active*/) {}
  // The menu bar the main window shows while the view is active.
  virtual int MenuResource() const { return kMenuFrame; }

 private:
  CDocument* doc_;
};

}  // namespace korapp
