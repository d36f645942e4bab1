// The Preferences dialog (2527), About (2503) and MDM INFORMATION (2508).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dialogs/wtrv_dialog.h"

namespace trv::wtrv {

class Interaction;

class PreferencesDialog : public WtrvDialog {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void(int, int)> postCommand;  // command id, argument
    std::function<void()> coloursChanged;       // brushes remade
    std::function<void()> redrawMain;
  };
  PreferencesDialog(Preferences& prefs, Interaction& ui, std::string iniPath, Hooks hooks, QWidget* parent);
  void onInitDialog() override;
  void onColour(int id);
  void onOK();
  // Escape and the title bar's close button cancel: colours chosen meanwhile are taken back.
  void reject() override;

 private:
  Preferences& prefs_;
  Interaction& ui_;
  std::string iniPath_;
  Hooks hooks_;
  bool redraw_ = false;
  std::uint32_t textColour_ = 0, backgroundColour_ = 0;  // as the dialog opened
};

class AboutDialog : public WtrvDialog {
  Q_OBJECT
 public:
  AboutDialog(const Preferences& prefs, QWidget* parent);
  // Cancel and Escape close it as OK does.
  void reject() override { done(1); }
};

class MdmInfoDialog : public WtrvDialog {
  Q_OBJECT
 public:
  MdmInfoDialog(const Context& ctx, QWidget* parent);
  void onInitDialog() override;
  void reject() override { done(1); }

 private:
  const Context& ctx_;
};

}  // namespace trv::wtrv

namespace trv::wtrv {

// "This model has not been saved." (2509 before a run, 2533 before a model
// is lost, 2534 for MDM creation templates).  The chosen button's id is the
// dialog's result; Escape gives Cancel (2).
class SaveModelDialog : public WtrvDialog {
  Q_OBJECT
 public:
  SaveModelDialog(int idd, const Preferences& prefs, QWidget* parent);
  void reject() override { done(2); }
};

}  // namespace trv::wtrv
