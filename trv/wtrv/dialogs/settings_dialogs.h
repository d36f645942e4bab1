// The "Other Settings" dialogs and the further model options: iteration
// control, estimation, output, hypothesis testing with its general linear
// hypothesis grid, residual files, latent variable regression, gamma
// constraints, heterogeneous level-1 variance, level-1 variance predictors,
// plausible values, level-1 deletion, weighting and multiple-imputation files.
#pragma once

#include <QFont>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/wtrv_dialog.h"
#include "model/equation_display.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPaintEvent;
class QScrollBar;

namespace trv::wtrv {

class Interaction;
class Services;

// Template of each dialog for model type 1..5; 0 for TXK3 (no template).
int IterationTemplate(int modelType);
int EstimationTemplate(int modelType);
int OutputTemplate(int modelType);
int HypothesisTemplate(int modelType);

// What the settings dialogs need of the main window.
struct SettingsHooks {
  Context& ctx;
  Services& services;
  Interaction& ui;
  std::function<void()> redraw;  // the equation display
};

// All that a settings dialog and the dialogs it opens may store; restore() puts it back.
class SettingsCancelPoint {
 public:
  explicit SettingsCancelPoint(const Context& ctx);
  void restore(Context& ctx) const;

 private:
  RunSettings settings_;
  HypothesisTests tests_;
  std::vector<unsigned char> plausibleValues_;
  std::vector<int> lvrRoles_;
  std::array<std::string, 10> miMdmFileNames_;
  int miMdmCount_, modelUnsaved_;
  std::vector<std::array<int, 3>> marks_;  // of each variable: plausible value, deletion, variance covariate
};

// Runs the dialog of template `idd` modally (the sub-dialogs included); 1 OK, 2 Cancel.
int RunSettingsDialog(int idd, SettingsHooks& hooks, QWidget* parent);
// Runs the residual-file dialog of button 141, 134 or 389 of Basic Settings.
void RunResidualDialog(int button, SettingsHooks& hooks, QWidget* parent);

// A piece of a row label in its font; a subscript sits half a line lower.
struct LabelRun {
  Font font = Font::Normal;
  std::string text;
  bool subscript = false;
};

// A label line of the general linear hypothesis grid and of Constrain Gammas,
// in the order of the equation display: category headers, a line per level-1
// coefficient, per level-2 coefficient and, in three-level models, per
// level-3 coefficient; `gamma` is the grid row beside it, -1 for none.
struct GammaLabelLine {
  std::vector<LabelRun> runs;
  int gamma = -1;
};
std::vector<GammaLabelLine> GammaLabelLines(const Context& ctx);

// Paints the lines from `first` on, one every `rowHeight` pixels, while they
// start above `height`.
void PaintGammaLabels(Canvas& canvas, TextMetrics& metrics, const std::vector<GammaLabelLine>& lines, int first,
                      int rowHeight, int height);

// The row labels with `columns` edit fields beside each gamma's line (ids
// 1500 + gamma x columns + column), scrolled line by line by its own bar.
class GammaGrid : public QWidget {
  Q_OBJECT
 public:
  // The bar (id `barId`, made as a child of `parent`) covers the lines that do
  // not fit, plus `extra` when some do not.
  GammaGrid(const Context& ctx, int columns, int maxLength, int barId, int extra, QWidget* parent);
  const std::vector<QLineEdit*>& cells() const { return cells_; }
  QScrollBar* bar() const { return bar_; }
  int firstLine() const { return first_; }
  int rowHeight() const { return rowHeight_; }
  const std::vector<GammaLabelLine>& lines() const { return lines_; }
  // Makes `line` the top line; fields above the top are hidden.
  void scrollTo(int line);
  std::function<void()> beforeScroll, afterScroll;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  static constexpr int visible_lines = 12;
  std::vector<GammaLabelLine> lines_;
  std::array<QFont, 9> fonts_;
  std::vector<QLineEdit*> cells_;
  QScrollBar* bar_ = nullptr;
  int columns_, first_ = 0, rowHeight_ = 0, labelWidth_ = 0, cellWidth_ = 0;
};

class IterationDialog : public WtrvDialog {
  Q_OBJECT
 public:
  IterationDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  // Escape and the title bar's close button cancel: the model stays as it was.
  void reject() override { done(2); }

 private:
  void onOK();
  SettingsHooks& h_;
};

class EstimationDialog : public WtrvDialog {
  Q_OBJECT
 public:
  EstimationDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  // Escape and the title bar's close button cancel: the model stays as it was.
  void reject() override { done(2); }

 private:
  void onOK();
  void showSigma();
  SettingsHooks& h_;
};

class OutputDialog : public WtrvDialog {
  Q_OBJECT
 public:
  OutputDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  // Escape and the title bar's close button cancel: the model stays as it was.
  void reject() override { done(2); }

 private:
  SettingsHooks& h_;
};

class HypothesisDialog : public WtrvDialog {
  Q_OBJECT
 public:
  HypothesisDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  // Escape and the title bar's close button cancel: the model stays as it was.
  void reject() override { done(2); }

 private:
  void buttons();
  void onOK();
  SettingsHooks& h_;
};

class GeneralHypothesisDialog : public WtrvDialog {
  Q_OBJECT
 public:
  GeneralHypothesisDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override { done(2); }
  // Takes the enabled column into the hypothesis; with `count` the number of
  // rows among the first gammaCount that hold a non-zero value.
  int ReadHypothesisGrid(bool count);
  bool HypothesisColumnUsed(int row) const;

 private:
  // False (after a message) while an enabled cell holds text that is no number.
  bool cellsAreNumbers();
  void radioClicked(int radio);
  void paged(int page);
  void fill();
  void labelRadios();
  SettingsHooks& h_;
  int page_ = 0;
  GammaGrid* grid_ = nullptr;
  std::vector<QLineEdit*> cells_;
};

class ResidualDialog : public WtrvDialog {
  Q_OBJECT
 public:
  // `kind` 1 level-1 file, 2 level-2 or row file, 3 level-3 or column file.
  ResidualDialog(int idd, int kind, SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override { done(2); }

 private:
  struct Group {
    int level, left, right;
  };
  std::vector<unsigned char>& selection(int level);
  void moved(const Group& g, bool toRight, QListWidgetItem* item);
  void onOK();
  SettingsHooks& h_;
  int kind_;
  std::vector<Group> groups_;
};

class LvrDialog : public WtrvDialog {
  Q_OBJECT
 public:
  LvrDialog(bool unrestricted, SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override;
  // False when the dialog closed itself at opening.
  bool usable() const { return rows_ > 0; }

 private:
  void onOK();
  void recount();
  SettingsHooks& h_;
  bool unrestricted_;
  int rows_ = 0;
};

class ConstrainDialog : public WtrvDialog {
  Q_OBJECT
 public:
  ConstrainDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override { finish(2); }

 private:
  void readFields();
  void showFields();
  void finish(int result);
  SettingsHooks& h_;
  GammaGrid* grid_ = nullptr;
  std::vector<QLineEdit*> fields_;
};

// Two lists (`left`, `right`) whose double-clicks move names of level 1.
class VarianceDialog : public WtrvDialog {
  Q_OBJECT
 public:
  // 2504 heterogeneous sigma^2, 2528 level-1 variance predictors, 2266 deletion.
  VarianceDialog(int idd, SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override;

 private:
  void moved(bool toRight, QListWidgetItem* item);
  void onOK();
  int& mark(int index);
  SettingsHooks& h_;
};

class PlausibleValuesDialog : public WtrvDialog {
  Q_OBJECT
 public:
  PlausibleValuesDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override { done(2); }

 private:
  void firstChosen(const QString& name);
  void moved(bool toRight, QListWidgetItem* item);
  SettingsHooks& h_;
};

class WeightingDialog : public WtrvDialog {
  Q_OBJECT
 public:
  WeightingDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override { done(2); }

 private:
  void onOK();
  SettingsHooks& h_;
};

class MultipleImputationDialog : public WtrvDialog {
  Q_OBJECT
 public:
  MultipleImputationDialog(SettingsHooks& hooks, QWidget* parent);
  void onInitDialog() override;
  void reject() override;

 private:
  void browse(int k);
  void onOK();
  SettingsHooks& h_;
};

}  // namespace trv::wtrv
