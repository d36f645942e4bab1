/*
 * Builds, runs and undoes the settings dialogs of a model, from iteration control to weighting and
 * residual files. A constructor lays out widgets under numeric ids, onInitDialog fills them from
 * the shared context, and the OK handler checks the fields and stores them. RunSettingsDialog
 * chooses the dialog by template number and is also how the estimation and hypothesis dialogs open
 * further ones. Several dialogs write into the model while still open, so the state is copied
 * before a dialog starts; a cancelled menu or residual dialog gets that copy put back.
 */
#include "dialogs/settings_dialogs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "model/common.h"
#include "model/model_edit.h"
#include "model/model_state.h"
#include "shell/file_kinds.h"
#include "shell/interaction.h"
#include "shell/painter_canvas.h"

namespace trv::wtrv {

namespace {

// Entry 0 is the empty word that typeWord uses for a model type outside 1..5.
const char* const kTypeWords[] = {"", "TRV2", "TRV3", "TRVN", "TRVN2", "TXK2"};

// Template numbers of types 1..5 are consecutive, so base is one below the first: base 2296 with
// type 2 gives 2298. Another type gives 0, a number that OpenSettingsDialog has no dialog for.
int byType(int modelType, int base) { return modelType >= 1 && modelType <= 5 ? base + modelType : 0; }

QString typeWord(int modelType) { return QString::fromLatin1(kTypeWords[modelType >= 1 && modelType <= 5 ? modelType : 0]); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The text of an edit cut at `limit` characters, as the dialogs read their fields.
std::string fieldText(QLineEdit* e, int limit) {
  // A null edit reads as empty text, so a caller need not test whether its template has the field.
  // The limit counts QString characters; the UTF-8 result can be longer in bytes.
  return e == nullptr ? std::string() : e->text().left(limit).toStdString();
}
// The number in a field of at most 63 characters; nothing for a longer text or one that is no number.
std::optional<double> decimalField(QLineEdit* e) {
  // A text that is too long is refused and not cut as in fieldText, because a number that lost its
  // last digits would be stored as a different value.
  if (e == nullptr || e->text().size() > 63) return std::nullopt;
  return ParseDecimal(e->text().toStdString());
}
std::optional<int> integerField(QLineEdit* e) {
  // The same limit as decimalField. A null edit also gives nothing, which callers treat like a bad
  // entry.
  if (e == nullptr || e->text().size() > 63) return std::nullopt;
  return ParseWholeNumber(e->text().toStdString());
}

// The index counts from 1 up to counts[level] and is not checked here, so callers must stay in
// that range. The trimmed form is what the lists and combos show, and what exactIndex compares
// with.
std::string trimmedName(const ModelState& m, int level, int index) {
  return QString::fromStdString(m.names[static_cast<std::size_t>(level)][static_cast<std::size_t>(index)].str())
      .trimmed()
      .toStdString();
}

// Index 1..N of `name` among the level's names by exact comparison, or 0.
int exactIndex(const ModelState& m, int level, const QString& name) {
  // The comparison is case sensitive and ignores blanks at both ends. Numbering starts at 1, which
  // leaves 0 free for "not found"; if two variables had the same name, the first would be
  // returned.
  for (int i = 1; i <= m.counts[static_cast<std::size_t>(level)]; ++i) {
    if (qs(trimmedName(m, level, i)) == name.trimmed()) return i;
  }
  return 0;
}

// Builds the widgets of a dialog in a grid, one row after another.
class Builder {
 public:
  // The grid is installed as the dialog's layout, so the dialog owns the grid and the widgets put
  // in it. The Builder itself can therefore be a local variable of a constructor.
  Builder(WtrvDialog& dlg) : dlg_(dlg), grid_(new QGridLayout(&dlg)) {}
  template <class W>
  W* add(int id, W* w, int span = 2) {
    // Id 0 is for widgets that nothing looks up by number; they get no object name.
    if (id != 0) w->setObjectName(QStringLiteral("ctl_%1").arg(id));
    grid_->addWidget(w, row_++, 0, 1, span);
    return w;
  }
  QLineEdit* edit(int id, const char* label) {
    grid_->addWidget(new QLabel(QString::fromLatin1(label), &dlg_), row_, 0);
    auto* e = new QLineEdit(&dlg_);
    e->setObjectName(QStringLiteral("ctl_%1").arg(id));
    // Label and field share one row, so the row counter moves on only after the field has been
    // placed.
    grid_->addWidget(e, row_++, 1);
    return e;
  }
  QCheckBox* check(int id, const char* text) { return add(id, new QCheckBox(QString::fromLatin1(text), &dlg_)); }
  QPushButton* button(int id, const char* text) {
    auto* b = add(id, new QPushButton(QString::fromLatin1(text), &dlg_));
    WtrvDialog::fitToText(b);
    // Without an alignment the grid would stretch the button over both columns.
    grid_->setAlignment(b, Qt::AlignLeft);
    return b;
  }
  // Radios `ids` in a group box titled `title`.
  void radios(const char* title, std::initializer_list<std::pair<int, const char*>> items) {
    auto* box = new QGroupBox(QString::fromLatin1(title), &dlg_);
    auto* v = new QVBoxLayout(box);
    // The exclusive group belongs to its own box, so checking a radio clears only the others of
    // the same box. The iteration dialog relies on this, as it shows up to four such boxes at
    // once.
    auto* group = new QButtonGroup(box);
    for (const auto& [id, text] : items) {
      auto* r = new QRadioButton(QString::fromLatin1(text), box);
      r->setObjectName(QStringLiteral("ctl_%1").arg(id));
      group->addButton(r);
      v->addWidget(r);
    }
    grid_->addWidget(box, row_++, 0, 1, 2);
  }
  // Two lists side by side with their labels.
  std::pair<QListWidget*, QListWidget*> lists(int left, int right, const char* leftLabel, const char* rightLabel) {
    grid_->addWidget(new QLabel(QString::fromLatin1(leftLabel), &dlg_), row_, 0);
    grid_->addWidget(new QLabel(QString::fromLatin1(rightLabel), &dlg_), row_++, 1);
    auto* l = new QListWidget(&dlg_);
    auto* r = new QListWidget(&dlg_);
    l->setObjectName(QStringLiteral("ctl_%1").arg(left));
    r->setObjectName(QStringLiteral("ctl_%1").arg(right));
    grid_->addWidget(l, row_, 0);
    grid_->addWidget(r, row_++, 1);
    return {l, r};
  }
  void note(const char* text) { add(0, new QLabel(QString::fromLatin1(text), &dlg_)); }
  // OK (and Cancel when `cancelId` is not 0) in a row at the bottom right.
  QPushButton* okCancel(int okId, int cancelId) {
    auto* commands = new QHBoxLayout;
    commands->addStretch(1);
    // The row spans at least two columns, also when nothing before it has used the second one. The
    // stretch added first pushes the buttons to the right.
    grid_->addLayout(commands, row_++, 0, 1, std::max(grid_->columnCount(), 2));
    auto* ok = new QPushButton(QStringLiteral("OK"), &dlg_);
    ok->setObjectName(QStringLiteral("ctl_%1").arg(okId));
    commands->addWidget(ok);
    if (cancelId != 0) {
      auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dlg_);
      cancel->setObjectName(QStringLiteral("ctl_%1").arg(cancelId));
      commands->addWidget(cancel);
      // The lambda keeps a pointer to the dialog and not to the Builder, which is gone by the time
      // of a click. It calls reject(), so a dialog that overrides reject gets its own closing
      // steps on Cancel too.
      QObject::connect(cancel, &QPushButton::clicked, &dlg_, [d = &dlg_] { d->reject(); });
    }
    // OK comes back unconnected: each dialog attaches its own check-and-store step, and without
    // that the button does nothing.
    return ok;
  }
  QGridLayout* grid() { return grid_; }
  int& row() { return row_; }

 private:
  WtrvDialog& dlg_;
  QGridLayout* grid_;
  int row_ = 0;
};

// A gamma grid with its scroll bar at the right, on the next row.
void gridRow(Builder& b, GammaGrid* grid) {
  // The grid and its bar are created as siblings under the dialog. Both move into one row widget
  // here, without margins or spacing, so that the bar touches the grid and the pair takes a single
  // row of the layout.
  auto* row = new QWidget(grid->parentWidget());
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  grid->setParent(row);
  h->addWidget(grid);
  h->addWidget(grid->bar());
  b.add(0, row);
}

QListWidget* listOf(const WtrvDialog& d, int id) { return qobject_cast<QListWidget*>(d.control(id)); }
QComboBox* comboOf(const WtrvDialog& d, int id) { return qobject_cast<QComboBox*>(d.control(id)); }

// The target gets a new item made from the text. takeItem hands the old item to the caller, so it
// has to be deleted here; the text must be read first, and the caller's item pointer is invalid
// afterwards.
void moveItem(QListWidget* from, QListWidget* to, QListWidgetItem* item) {
  to->addItem(item->text());
  delete from->takeItem(from->row(item));
}

// "(none)" at 0, then the names 1..N of `level`, `index` selected.
void FillVariableCombo(const ModelState& m, QComboBox* combo, int level, int namesOnly, int index) {
  combo->clear();
  combo->addItem(QStringLiteral("(none)"));
  combo->setCurrentIndex(0);
  // A nonzero namesOnly leaves the combo with "(none)" alone. The weighting dialog passes 0.
  if (namesOnly == 0) {
    for (int i = 1; i <= m.counts[static_cast<std::size_t>(level)]; ++i) combo->addItem(qs(trimmedName(m, level, i)));
  }
  // With "(none)" at position 0, the 1-based index of a variable is also its position in the
  // combo. An index past the end leaves "(none)" selected.
  if (index != 0 && index < combo->count()) combo->setCurrentIndex(index);
}

// Pairs are tried in order and a control the template lacks is passed over. The fallback covers
// both the radio left out of the map and the case of none checked: {{131, 1}, {132, 2}} with 3
// gives 3 for radio 133.
int checkedId(const WtrvDialog& d, std::initializer_list<std::pair<int, int>> map, int otherwise) {
  for (const auto& [id, value] : map) {
    if (auto* b = qobject_cast<QAbstractButton*>(d.control(id)); b != nullptr && b->isChecked()) return value;
  }
  return otherwise;
}

// A missing control is ignored, so callers can compute an id from a stored value without first
// checking that the value is in range.
void checkIf(const WtrvDialog& d, int id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d.control(id))) b->setChecked(true);
}

void enable(const WtrvDialog& d, int id, bool on) {
  if (QWidget* w = d.control(id)) w->setEnabled(on);
}

}  // namespace

// For types 1..5 these four functions give 2297..2301, 2303..2307, 2309..2313 and 2315..2319.
// OpenSettingsDialog and OpensFromMenu test the same ranges, so a changed base must be changed
// there as well.
int IterationTemplate(int modelType) { return byType(modelType, 2296); }
int EstimationTemplate(int modelType) { return byType(modelType, 2302); }
int OutputTemplate(int modelType) { return byType(modelType, 2308); }
int HypothesisTemplate(int modelType) { return byType(modelType, 2314); }

// Walks the equation pool the way the equations nest: the level-1 list after the outcome node,
// then the sub-equation of each predictor, then at three levels the sub-equation below that. Lines
// that stand for a gamma are numbered from 0 in this order, and GammaGrid uses the number as the
// row of its cells. A changed order would attach stored values to other gammas.
std::vector<GammaLabelLine> GammaLabelLines(const Context& ctx) {
  const ModelState& m = ctx.model;
  std::vector<GammaLabelLine> out;
  if (m.pool.empty() || m.outcomeNode == no_node) return out;
  auto node = [&m](int i) -> const EquationNode& { return m.pool[static_cast<std::size_t>(i)]; };
  auto intercept = [](const EquationNode& n) { return n.token == 0 && n.nameLength == 0; };
  // Subscripts count from 0 when the equation begins with an intercept and from 1 otherwise, so a
  // slope keeps subscript 1 if the intercept is taken out. An empty equation also gives 1.
  auto first = [&](int head) { return head != no_node && intercept(node(head)) ? 0 : 1; };
  auto name = [](const EquationNode& n) { return QString::fromStdString(n.name).trimmed().toStdString(); };
  const bool three = m.levelCount >= 3 && !m.isCrossClassified;
  const bool beta = m.levelCount == 2 && !m.growthModel && !m.isMultivariate;
  // A two-level model that is neither growth nor multivariate shows beta at level 1 and gamma at
  // level 2. In the other models the two levels are shown as pi and beta.
  const char* const level1Symbol = beta ? "\u03b2" : "\u03c0";
  const char* const level2Symbol = three || !beta ? "\u03b2" : "\u03b3";
  // A model that reports no level-1 equations is still walked once.
  const int equations = std::max(m.level1EquationCount, 1);
  int gamma = 0;
  // A line "NAME, " + symbol + subscript; `prefix` replaces ", " for slopes.
  auto line = [&](const std::string& text, const char* symbol, const std::string& subscript, bool row) {
    GammaLabelLine l;
    l.runs = {{Font::Normal, text, false}, {Font::Symbol, symbol, false}, {Font::SmallItalic, subscript, true}};
    // Only a line that stands for a gamma takes a number. Headings and intermediate coefficients
    // get -1, which makes GammaGrid::place leave them without cells.
    l.gamma = row ? gamma++ : -1;
    out.push_back(std::move(l));
  };
  for (int k = 0; k < equations && k < max_categories; ++k) {
    // The category suffix and the bold heading appear only with several equations, so a
    // single-equation model has plain subscripts.
    const std::string cat = equations > 1 ? "(" + std::to_string(k + 1) + ")" : "";
    if (equations > 1) out.push_back({{{Font::Bold, "For Category " + std::to_string(k + 1), false}}, -1});
    // The predictors start after the outcome node. Threshold subscripts start at 2, so the first
    // threshold met is labelled (2).
    const int outcome = node(m.outcomeNode).next;
    int p = first(outcome), threshold = 2;
    for (int t = outcome; t != no_node; t = node(t).next) {
      const EquationNode& l1 = node(t);
      // A node with a nonzero token is no predictor: it gives no line and uses up no subscript.
      if (l1.token != 0) continue;
      if (l1.isThreshold) {
        line(name(l1) + ", ", "\u03b4", "(" + std::to_string(threshold++) + ")" + cat, true);
        // Skips the increment of p at the end of the loop, so thresholds do not shift the
        // subscripts of the predictors after them.
        continue;
      }
      line(intercept(l1) ? name(l1) + ", " : name(l1) + " slope, ", level1Symbol, std::to_string(p) + cat, false);
      // Category k has its own sub-equation under the same predictor. If it is empty, the inner
      // loop does not run and only the heading line of the predictor remains.
      const int eq = l1.sub[static_cast<std::size_t>(k)];
      int q = first(eq);
      for (int n = eq; n != no_node; n = node(n).next) {
        const EquationNode& l2 = node(n);
        if (l2.token != 0) continue;
        const std::string pq = std::to_string(p) + std::to_string(q);
        // With fewer levels this line is itself a gamma and gets cells. At three levels it is a
        // heading, and the gammas are the lines of the equation below it.
        line(name(l2) + ", ", level2Symbol, pq + cat, !three);
        if (three) {
          const int eq3 = l2.sub[0];
          int s = first(eq3);
          for (int n3 = eq3; n3 != no_node; n3 = node(n3).next) {
            if (node(n3).token != 0) continue;
            // The subscript joins the three counters: p = 1, q = 0 and s = 2 give "102", followed
            // by the category if there is one.
            line(name(node(n3)) + ", ", "\u03b3", pq + std::to_string(s) + cat, true);
            ++s;
          }
        }
        ++q;
      }
      ++p;
    }
  }
  return out;
}

void PaintGammaLabels(Canvas& canvas, TextMetrics& metrics, const std::vector<GammaLabelLine>& lines, int first,
                      int rowHeight, int height) {
  // Subscripts are drawn lower by half the height of the normal font.
  const int drop = metrics.fontHeights(Font::Normal).height / 2;
  for (std::size_t i = static_cast<std::size_t>(std::max(first, 0)); i < lines.size(); ++i) {
    const int y = (static_cast<int>(i) - first) * rowHeight;
    if (y >= height) break;
    int x = 2;
    for (const LabelRun& r : lines[i].runs) {
      if (r.text.empty()) continue;
      canvas.drawText(x, r.subscript ? y + drop : y, r.font, r.text, Ink::Text);
      x += metrics.textWidth(r.font, r.text) + (r.subscript ? 1 : 0);
    }
  }
}

// The label lines are computed once, so the grid shows the equations as they were when the dialog
// was made. Cells are stored gamma by gamma, columns side by side: gamma g, column j is element g
// * columns + j. Sizes must be known before place() runs at the end.
GammaGrid::GammaGrid(const Context& ctx, int columns, int maxLength, int barId, int extra, QWidget* parent)
    : QWidget(parent), lines_(GammaLabelLines(ctx)), fonts_(EquationFonts()), columns_(columns) {
  FontSetMetrics metrics(fonts_, this);
  for (const GammaLabelLine& l : lines_) {
    int w = 4;
    for (const LabelRun& r : l.runs) w += metrics.textWidth(r.font, r.text) + 1;
    labelWidth_ = std::max(labelWidth_, w + 8);
  }
  // A model with more gammas than this limit gets cells for the first ones only; place() stops
  // where they run out.
  const int rows = std::min(ctx.model.gammaCount, max_gammas + 1);
  for (int g = 0; g < rows; ++g) {
    for (int j = 0; j < columns; ++j) {
      auto* cell = new QLineEdit(this);
      // The id follows the position in cells_: with 5 columns, gamma 2 and column 3 give 1500 + 13
      // = 1513. With one column the id is 1500 plus the gamma number.
      cell->setObjectName(QStringLiteral("ctl_%1").arg(1500 + g * columns + j));
      cell->setMaxLength(maxLength);
      cell->setFont(fonts_[static_cast<std::size_t>(Font::SmallPlain)]);
      cells_.push_back(cell);
    }
  }
  // With no cells there is no size hint to ask for, and the font height alone sets the row height.
  rowHeight_ = std::max(cells_.empty() ? 0 : cells_.front()->sizeHint().height(),
                        metrics.fontHeights(Font::Normal).height * 3 / 2) + 2;
  const QFontMetrics cellFont(fonts_[static_cast<std::size_t>(Font::SmallPlain)], this);
  // The sample text sets the column width; a longer number is still accepted up to maxLength and
  // scrolls inside its field.
  cellWidth_ = cellFont.horizontalAdvance(QStringLiteral("-0000.0000")) + 10;
  const int lines = static_cast<int>(lines_.size());
  setFixedSize(labelWidth_ + columns * cellWidth_, visible_lines * rowHeight_);
  bar_ = new QScrollBar(Qt::Vertical, parent);
  bar_->setObjectName(QStringLiteral("ctl_%1").arg(barId));
  // The range is the number of lines that do not fit, plus extra lines by which one can scroll
  // past the end. When all lines fit the range is 0 and extra has no effect.
  bar_->setRange(0, lines > visible_lines ? lines - visible_lines + extra : 0);
  bar_->setSingleStep(1);
  bar_->setPageStep(5);
  connect(bar_, &QScrollBar::valueChanged, this, [this](int v) { scrollTo(v); });
  place();
}

// Called when the bar moves, and usable directly as well: the line is clamped and the bar is
// brought along. beforeScroll runs while first_ still has the old line and afterScroll once the
// cells are in place; either hook may be unset.
void GammaGrid::scrollTo(int line) {
  line = std::clamp(line, 0, bar_->maximum());
  if (line == first_) return;
  if (beforeScroll) beforeScroll();
  first_ = line;
  if (bar_->value() != line) {
    // Without the blocker, setting the bar would come back here through its valueChanged signal.
    const QSignalBlocker block(bar_);
    bar_->setValue(line);
  }
  place();
  update();
  if (afterScroll) afterScroll();
}

// Turns lines into positions relative to the top line first_. The cells of a gamma stand beside
// the label line that carries its number, so heading lines leave a gap in the cell columns.
void GammaGrid::place() {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int g = lines_[i].gamma;
    if (g < 0) continue;
    const int y = (static_cast<int>(i) - first_) * rowHeight_;
    for (int j = 0; j < columns_; ++j) {
      const std::size_t at = static_cast<std::size_t>(g * columns_ + j);
      // Gamma numbers rise along the lines, so once one has no cell the later ones have none
      // either.
      if (at >= cells_.size()) return;
      cells_[at]->setGeometry(labelWidth_ + j * cellWidth_, y + 1, cellWidth_ - 4, rowHeight_ - 2);
      // Rows scrolled off the top are hidden, which also takes them out of the tab order. Rows
      // below the bottom edge are cut off by the fixed height of the widget.
      cells_[at]->setHidden(y < 0);
    }
  }
}

// Paints only the label column. The cells to its right are child widgets and paint themselves.
void GammaGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& pal = palette();
  PainterCanvas canvas(painter, fonts_, this, pal.windowText().color(), pal.window().color(),
                       QRect(0, 0, labelWidth_, height()));
  canvas.clear();
  FontSetMetrics metrics(fonts_, this);
  PaintGammaLabels(canvas, metrics, lines_, first_, rowHeight_, height());
}

// ---------------------------------------------------------------- Iteration

IterationDialog::IterationDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(IterationTemplate(hooks.ctx.model.modelType),
                 QStringLiteral("Iteration Control - ") + typeWord(hooks.ctx.model.modelType), hooks.ctx.prefs,
                 parent),
      h_(hooks) {
  // The template number, which follows from the model type, decides which fields exist. Templates
  // 2299 and 2300 have a single iteration count and no field 191, so code that uses 191 must allow
  // for its absence.
  const int idd = this->idd();
  const bool multi = idd == 2299 || idd == 2300;
  Builder b(*this);
  b.edit(192, multi ? "Number of iterations" : "Number of (micro) iterations");
  // Starts disabled; onInitDialog enables it when the model has a nonzero distribution.
  if (!multi) b.edit(191, "Number of macro iterations")->setEnabled(false);
  b.edit(148, "Frequency of accelerator");
  b.edit(126, "% change to stop iterating");
  b.radios("What to do when maximum number of iterations achieved without convergence",
           {{149, "Prompt"}, {150, "Continue iterating"}, {151, "Stop iterating"}});
  // Radios 131..133 and 386..388 keep their ids in all templates while the titles differ: the
  // first group is about Tau(pi) in 2298 but about Tau(beta) in 2300.
  const char* first = idd == 2298 ? "How to handle bad Tau(pi)(0)"
                      : idd == 2300 ? "How to handle bad Tau(beta)(0)"
                                    : "How to handle bad Tau(0)";
  b.radios(first, {{131, "Set off diagonals to 0"}, {132, "Manual reset"}, {133, "Automatic fixup"}});
  if (idd == 2298 || idd == 2300 || idd == 2301) {
    const char* second = idd == 2298 ? "How to handle bad Tau(beta)(0)"
                         : idd == 2300 ? "How to handle bad Tau(pi)(0)"
                                       : "How to handle bad Delta(0)";
    b.radios(second, {{386, "Set off diagonals to 0"}, {387, "Manual reset"}, {388, "Automatic fixup"}});
  }
  // Template 2301 offers two of the three radios of 2298 under the same ids, so the same code in
  // onOK reads both.
  if (idd == 2298) {
    b.radios("Mode of iteration acceleration",
             {{429, "2nd derivative Fisher"}, {430, "1st derivative Fisher"}, {431, "No accelerator"}});
  } else if (idd == 2301) {
    b.radios("Mode of iteration acceleration", {{430, "1st derivative Fisher"}, {431, "No accelerator"}});
  }
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

void IterationDialog::onInitDialog() {
  const ModelState& m = h_.ctx.model;
  const RunSettings& s = m.settings;
  edit(192)->setText(QString::number(s.numit));
  edit(148)->setText(QString::number(s.accel));
  // Radio ids follow from the stored values: fixtau 1..3 gives 131..133, numitAnswer 0..2 gives
  // 149..151, and fixtau3 or fixdelta1 1..3 gives 386..388. The new values must keep this
  // numbering when onOK maps them back.
  checkIf(*this, 130 + s.fixtau);
  checkIf(*this, 149 + s.numitAnswer);
  if (m.modelType == 2 || m.modelType == 4) checkIf(*this, 385 + s.fixtau3);
  if (m.modelType == 2) checkIf(*this, s.fisherType == 2 ? 429 : s.fisherType == 1 ? 430 : 431);
  if (m.modelType == 5) {
    // This template has no radio 429, so any nonzero fisherType shows as the first-derivative
    // choice.
    checkIf(*this, s.fisherType == 0 ? 431 : 430);
    checkIf(*this, 385 + s.fixdelta1);
  }
  if (m.distribution != 0 && edit(191) != nullptr) {
    edit(191)->setEnabled(true);
    edit(191)->setText(QString::number(s.macroit));
  }
  // One field serves two settings: stopmacro for a nonzero distribution, stopval otherwise. onOK
  // makes the same choice when it stores the value.
  edit(126)->setText(qs(FixedDecimals(m.distribution != 0 ? s.stopmacro : s.stopval, 10)));
}

void IterationDialog::onOK() {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  // Every field is checked before anything is stored; a refused field keeps the dialog open.
  const std::optional<int> numit = integerField(edit(192));
  // With distribution 0 the macro field is not read; the stored count takes its place and passes
  // through the same test below.
  const std::optional<int> macroit = m.distribution != 0 ? integerField(edit(191)) : std::optional<int>(s.macroit);
  if (!numit || *numit < 1 || !macroit || *macroit < 1) {
    h_.services.showMessage("Number of iterations must be a positive integer");
    return;
  }
  const std::optional<double> stop = decimalField(edit(126));
  // Written as a negated comparison, so that a value that is not a number is refused along with
  // zero and negative ones.
  if (!stop || !(*stop > 0.0)) {
    h_.services.showMessage("% change to stop iterating must be a positive decimal number");
    return;
  }
  const std::optional<int> accel = integerField(edit(148));
  if (!accel) {
    h_.services.showMessage("Frequency of accelerator must be a whole number");
    return;
  }
  s.numit = *numit;
  if (m.distribution == 0) {
    s.stopval = *stop;
  } else {
    // The field was read as the macro criterion here, so the inner criterion gets a fixed value
    // instead of one from the dialog.
    s.stopval = 1e-6;
    s.macroit = *macroit;
    s.stopmacro = *stop;
  }
  // A frequency below 1 is replaced by 5: entering 0 or -3 stores 5.
  s.accel = *accel < 1 ? 5 : *accel;
  s.numitAnswer = checkedId(*this, {{150, 1}, {151, 2}}, 0);
  s.fixtau = checkedId(*this, {{131, 1}, {132, 2}}, 3);
  if (m.levelCount >= 3) {
    // The second group of radios is stored as fixdelta1 in a cross-classified model and as fixtau3
    // in other models of three or more levels.
    const int v = checkedId(*this, {{386, 1}, {387, 2}}, 3);
    (m.isCrossClassified ? s.fixdelta1 : s.fixtau3) = v;
  }
  // Types 2 and 5 are the ones whose template has the acceleration radios. With none checked the
  // old value stays.
  if (m.modelType == 2 || m.modelType == 5) s.fisherType = checkedId(*this, {{429, 2}, {430, 1}, {431, 0}}, s.fisherType);
  m.modelUnsaved = 1;
  done(1);
}

// ---------------------------------------------------------------- Estimation

EstimationDialog::EstimationDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(EstimationTemplate(hooks.ctx.model.modelType),
                 QStringLiteral("Estimation Settings - ") + typeWord(hooks.ctx.model.modelType), hooks.ctx.prefs,
                 parent),
      h_(hooks) {
  const int idd = this->idd();
  const bool uni = idd == 2303 || idd == 2304;
  Builder b(*this);
  if (idd == 2303) {
    b.radios("Type of Likelihood", {{395, "Restricted maximum likelihood"}, {396, "Full maximum likelihood"}});
    // The Laplace boxes and their counts start disabled; onInitDialog enables those the model
    // allows.
    b.check(189, "Do  EM Laplace iterations")->setEnabled(false);
    b.edit(190, "Maximum number of iterations")->setEnabled(false);
  }
  if (idd == 2304) {
    b.check(187, "Do Laplace iterations")->setEnabled(false);
    b.edit(188, "Maximum number of  iterations")->setEnabled(false);
  }
  if (uni || idd == 2307) {
    b.edit(125, "Fix sigma^2 to specific value");
    b.note("(Set to \"computed\" if you want sigma^2\nrandom or if over-dispersion is desired)");
  }
  // One row per button of a further dialog; shown tells whether the current template has that
  // button.
  struct Sub {
    int id;
    const char* text;
    bool shown;
  };
  const Sub subs[] = {{128, "Constraint of fixed effects", uni},   {426, "Heterogeneous sigma^2", idd == 2303},
                      {370, "Plausible values", uni},              {428, "Multiple imputation", uni},
                      {275, "Weighting", uni},                     {276, "Level-1 Deletion Variables", uni},
                      {425, "Latent Variable Regression", idd <= 2306}};
  for (const Sub& s : subs) {
    if (!s.shown) continue;
    auto* button = b.button(s.id, s.text);
    // These two need a univariate model with distribution 0, which onInitDialog tests before
    // enabling them; 426 also needs type 1.
    if (s.id == 426 || s.id == 370) button->setEnabled(false);
    // The id is captured by value because the table is gone when the constructor returns. What the
    // opened dialog stores is undone if this estimation dialog is cancelled later, as the cancel
    // point of the outer RunSettingsDialog call was taken before either opened.
    connect(button, &QPushButton::clicked, this, [this, id = s.id] {
      ModelState& m = h_.ctx.model;
      switch (id) {
        case 128: RunSettingsDialog(2506, h_, this); break;
        case 276: RunSettingsDialog(2266, h_, this); break;
        case 370: RunSettingsDialog(2526, h_, this); break;
        case 428: RunSettingsDialog(2529, h_, this); break;
        case 275:
          RunSettingsDialog(m.levelCount >= 3 ? 2264 : 2262, h_, this);
          // The weighting dialog sets fixsigma2 on OK, so the field has to be refreshed; otherwise
          // OK here would store the old text again.
          showSigma();
          break;
        case 426:
          RunSettingsDialog(2504, h_, this);
          // Moves in dialog 2504 reach the model at once and its own Cancel does not undo them, so
          // the count is looked at whatever the result was. With any variance predictor chosen,
          // full maximum likelihood is switched on and the radios are set to match.
          if (m.settings.heteroL1Var) m.settings.mlf = 1;
          checkIf(*this, m.settings.mlf ? 396 : 395);
          break;
        case 425: RunSettingsDialog(2507, h_, this); break;
        default: break;
      }
    });
  }
  if (auto* laplace = button(187)) {
    // Clicking the box fixes sigma^2 at 1 right away and locks the field while the box is on. The
    // setting is written before OK; cancelling the dialog restores it.
    connect(laplace, &QAbstractButton::clicked, this, [this](bool on) {
      h_.ctx.model.settings.fixsigma2 = 1.0;
      edit(125)->setText(qs(FixedDecimals(1.0, 6)));
      edit(125)->setEnabled(!on);
    });
  }
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

// A stored 0 means that sigma^2 is computed, so it is shown as that word; onOK turns the word back
// into 0. Templates without field 125 are passed over.
void EstimationDialog::showSigma() {
  const RunSettings& s = h_.ctx.model.settings;
  if (QLineEdit* e = edit(125)) e->setText(s.fixsigma2 == 0.0 ? QStringLiteral("computed") : qs(FixedDecimals(s.fixsigma2, 6)));
}

void EstimationDialog::onInitDialog() {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  const int type = m.modelType;
  if (type == 1) {
    checkIf(*this, s.mlf ? 396 : 395);
    if (m.distribution != 0) enable(*this, 426, false);
  }
  if (m.isUnivariate) {
    // Box 187 exists only in template 2304, so the test for it keeps other univariate models out
    // of this branch.
    if (m.distribution == 1 && m.nonlinVarIndex == 0 && button(187) != nullptr) {
      enable(*this, 187, true);
      enable(*this, 188, true);
      if (s.laplace6) {
        button(187)->setChecked(true);
        edit(188)->setText(QString::number(s.laplace6Iterations));
        // Filling the dialog can change the settings: with a Laplace method on, sigma^2 is set to
        // 1. RunSettingsDialog took its copies earlier, so the change counts as one made by the
        // dialog and is undone by Cancel.
        s.fixsigma2 = 1.0;
      }
    }
    if (type == 1 && (m.distribution == 1 || m.distribution == 2) && m.nonlinVarIndex == 0) {
      enable(*this, 189, true);
      enable(*this, 190, true);
      if (s.laplace) {
        button(189)->setChecked(true);
        edit(190)->setText(QString::number(s.laplaceIterations));
        s.fixsigma2 = 1.0;
      }
    }
    if (m.distribution == 0) {
      enable(*this, 370, true);
      if (type == 1) enable(*this, 426, true);
    }
  }
  if ((m.isUnivariate || m.isCrossClassified) && edit(125) != nullptr) {
    if (m.distribution == 0) {
      showSigma();
    } else {
      // A Laplace method or distribution 3 ties sigma^2 to 1, so the field is disabled as well.
      // For any nonzero distribution the value is shown as a number, also when it is 0.
      if (s.laplace6 || s.laplace || m.distribution == 3) {
        s.fixsigma2 = 1.0;
        edit(125)->setEnabled(false);
      }
      edit(125)->setText(qs(FixedDecimals(s.fixsigma2, 6)));
    }
  }
  // Some of these models have templates without the button; enable() then does nothing.
  if (m.isMultivariate || m.isCrossClassified || m.deletionTime == 1) enable(*this, 276, false);
  if (m.isMultivariate || m.isCrossClassified) enable(*this, 275, false);
}

void EstimationDialog::onOK() {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  // Stores the count and returns true only for a whole number of at least 1. Otherwise it shows
  // the message and returns false, and the caller returns with the dialog still open.
  auto iterations = [this](int id, int& count) {
    const std::optional<int> n = integerField(edit(id));
    if (n && *n >= 1) {
      count = *n;
      return true;
    }
    h_.services.showMessage("Number of iterations must be a positive integer");
    return false;
  };
  // Field 125 holds "computed" or a number of 0 or more (0 is computed as well).
  const auto checked = [this](int id) { return button(id) != nullptr && button(id)->isChecked(); };
  // the Laplace switches as OK leaves them; with one on, field 125 is not read
  const bool laplace6After = m.isUnivariate ? checked(187) : s.laplace6 != 0;
  // The settings still hold the old switches here, so the boxes are asked instead. That lets a bad
  // sigma^2 be refused before any of the settings below are changed.
  const bool laplaceAfter = laplace6After || (m.modelType == 1 ? checked(189) : s.laplace != 0);
  std::optional<double> sigma2;
  if ((m.isUnivariate || m.isCrossClassified) && edit(125) != nullptr && !laplaceAfter && m.distribution != 3) {
    if (edit(125)->text().trimmed() == QLatin1String("computed")) {
      // 0.0 is the stored form of "computed", the counterpart of showSigma.
      sigma2 = 0.0;
    } else {
      sigma2 = decimalField(edit(125));
      if (!sigma2 || *sigma2 < 0.0) {
        h_.services.showMessage("Fix sigma^2 must be \"computed\" or a number of 0 or more");
        return;
      }
    }
  }
  if (m.isUnivariate) {
    if (button(187) != nullptr && button(187)->isChecked()) {
      s.laplace6 = 1;
      // Switching this Laplace method on also selects fisherType 1.
      s.fisherType = 1;
      if (!iterations(188, s.laplace6Iterations)) return;
    } else {
      s.laplace6 = 0;
      s.laplace6Iterations = 0;
    }
  }
  if (m.modelType == 1) {
    s.mlf = button(395)->isChecked() ? 0 : 1;
    if (button(189)->isChecked()) {
      s.laplace = 1;
      if (!iterations(190, s.laplaceIterations)) return;
    } else {
      s.laplace = 0;
      s.laplaceIterations = 0;
    }
  }
  if ((m.isUnivariate || m.isCrossClassified) && edit(125) != nullptr) {
    const double before = s.fixsigma2;
    // sigma2 stays unset when field 125 was not read, and the stored value is then kept.
    if (!(s.laplace6 || s.laplace || m.distribution == 3) && sigma2) s.fixsigma2 = *sigma2;
    // Only a change made by this step redraws the equations. A value set earlier, by the box or
    // the weighting dialog, is already in before; RunSettingsDialog notices it by comparing with
    // its copy.
    if (s.fixsigma2 != before) {
      m.modelUnsaved = 1;
      if (h_.redraw) h_.redraw();
    }
  }
  done(1);
}

// ---------------------------------------------------------------- Output

OutputDialog::OutputDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(OutputTemplate(hooks.ctx.model.modelType),
                 QString::fromLatin1(hooks.ctx.model.modelType == 1 || hooks.ctx.model.modelType == 5
                                         ? "Ouput Settings - "
                                         : "Output Settings - ") +
                     typeWord(hooks.ctx.model.modelType),
                 hooks.ctx.prefs, parent),
      h_(hooks) {
  Builder b(*this);
  // The OLS field exists only for type 1 and the variance-covariance box only for types 1 and 2.
  // The handlers test modelType and isUnivariate instead of the template, so isUnivariate must go
  // with types 1 and 2 or box 138 would be missing.
  if (idd() == 2309) b.edit(123, "# of OLS estimates shown");
  if (idd() == 2309 || idd() == 2310) b.check(138, "Print variance-covariance matrices");
  b.check(119, "Reduced output");
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] {
    ModelState& m = h_.ctx.model;
    // Read and checked before anything is stored, so a refused number leaves the other settings as
    // they were.
    std::optional<int> lev1ols;
    if (m.modelType == 1) {
      lev1ols = integerField(edit(123));
      if (!lev1ols || *lev1ols < 0) {
        h_.services.showMessage("# of OLS estimates shown must be a whole number of 0 or more");
        return;
      }
    }
    // The box asks for reduced output while the setting holds full output, so the value is
    // reversed here and in onInitDialog.
    m.settings.fullOutput = button(119)->isChecked() ? 0 : 1;
    if (m.isUnivariate) m.settings.printVarianceCovariance = button(138)->isChecked() ? 1 : 0;
    if (lev1ols) m.settings.lev1ols = *lev1ols;
    done(1);
  });
}

void OutputDialog::onInitDialog() {
  const ModelState& m = h_.ctx.model;
  if (m.isUnivariate) button(138)->setChecked(m.settings.printVarianceCovariance != 0);
  if (m.modelType == 1) edit(123)->setText(QString::number(m.settings.lev1ols));
  button(119)->setChecked(m.settings.fullOutput == 0);
}

// ---------------------------------------------------------------- Hypothesis testing

HypothesisDialog::HypothesisDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(HypothesisTemplate(hooks.ctx.model.modelType),
                 QStringLiteral("Hypothesis Testing - ") + typeWord(hooks.ctx.model.modelType), hooks.ctx.prefs,
                 parent),
      h_(hooks) {
  Builder b(*this);
  auto* box = b.add(0, new QGroupBox(QStringLiteral("Multivariate Hypothesis Tests"), this));
  auto* g = new QGridLayout(box);
  for (int k = 1; k <= hypothesis_slots; ++k) {
    auto* button = new QPushButton(QString::number(k), box);
    button->setObjectName(QStringLiteral("ctl_%1").arg(1400 + k));
    // Eight buttons a row: slot 9 goes to row 1, column 0.
    g->addWidget(button, (k - 1) / 8, (k - 1) % 8);
    connect(button, &QPushButton::clicked, this, [this, k] {
      HypothesisTests& t = h_.ctx.tests;
      const int gammas = h_.ctx.model.gammaCount;
      // currentHypothesis counts from 0 and is how the general hypothesis dialog learns which slot
      // to edit, so it must be set before that dialog opens.
      t.currentHypothesis = k - 1;
      auto& slot = t.hypotheses[static_cast<std::size_t>(k - 1)];
      if (slot.coefficients.empty()) {
        // A slot opened for the first time gets a zero matrix of gammas by gammas, one stored run
        // of gammas values for each column of the hypothesis.
        slot.coefficients.assign(static_cast<std::size_t>(gammas) * static_cast<std::size_t>(gammas), 0.0);
      }
      RunSettingsDialog(2521, h_, this);
      // Editing may have filled or emptied the slot, which changes which buttons are open.
      buttons();
    });
  }
  b.add(0, new QLabel(QStringLiteral("Test against another model"), this));
  b.edit(129, "Deviance Statistic");
  b.edit(130, "Number of Parameters");
  if (idd() == 2315) b.check(124, "Test homogeneity of level-1 variance");
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

// Opens slot 1, the slots in use and the one after the last used, which is shown in italics. With
// slots 1 and 3 in use, slot 4 becomes the italic one and slot 2 stays disabled.
void HypothesisDialog::buttons() {
  const HypothesisTests& t = h_.ctx.tests;
  int last = 0;
  for (int k = 1; k <= hypothesis_slots; ++k) {
    const bool rows = t.hypotheses[static_cast<std::size_t>(k - 1)].rows > 0;
    if (rows) last = k;
    QAbstractButton* b = button(1400 + k);
    b->setEnabled(k == 1 || rows);
    // Italics are taken off first, since the next free slot may have moved since the last call.
    QFont f = b->font();
    f.setItalic(false);
    b->setFont(f);
  }
  // When the last slot is in use there is no next one to open, and the id would run past the
  // buttons.
  if (last < hypothesis_slots) {
    QAbstractButton* next = button(1401 + last);
    next->setEnabled(true);
    QFont f = next->font();
    f.setItalic(true);
    next->setFont(f);
  }
  // With no hypothesis stored, slot 1 is the only one open, so disabling it closes the way to all
  // of them in a cross-classified model.
  if (h_.ctx.model.isCrossClassified) button(1401)->setEnabled(false);
}

void HypothesisDialog::onInitDialog() {
  const RunSettings& s = h_.ctx.model.settings;
  if (idd() == 2315) button(124)->setChecked(s.homvar != 0);
  buttons();
  // A stored 0 means that the test is off and is shown as words. onOK recognises exactly this text
  // and turns it back into 0.
  edit(129)->setText(s.deviance == 0.0 ? QStringLiteral("test not used") : qs(FixedDecimals(s.deviance, 6)));
  edit(130)->setText(s.df == 0 ? QStringLiteral("test not used") : QString::number(s.df));
}

void HypothesisDialog::onOK() {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  const bool noDeviance = edit(129)->text() == QLatin1String("test not used");
  const bool noDf = edit(130)->text() == QLatin1String("test not used");
  const std::optional<double> deviance = noDeviance ? 0.0 : decimalField(edit(129));
  const std::optional<int> df = noDf ? 0 : integerField(edit(130));
  if (!deviance) {
    h_.services.showMessage("The deviance statistic must be a number");
    return;
  }
  if (!df || *df < 0) {
    h_.services.showMessage("The number of parameters must be a whole number of 0 or more");
    return;
  }
  s.deviance = *deviance;
  s.df = *df;
  // Both values must be zero or both nonzero. A deviance of 1234.5 with 0 parameters shows the
  // message and switches the test off by setting both to 0; the dialog then closes with OK.
  if ((s.deviance == 0.0) != (s.df == 0)) {
    h_.services.showMessage("The deviance statistic and number of parameters\nmust be specified together");
    edit(129)->setText(QStringLiteral("test not used"));
    edit(130)->setText(QStringLiteral("test not used"));
    s.deviance = 0.0;
    s.df = 0;
  } else {
    m.modelUnsaved = 1;
  }
  if (idd() == 2315) s.homvar = button(124)->isChecked() ? 1 : 0;
  done(1);
}

GeneralHypothesisDialog::GeneralHypothesisDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(2521,
                 QStringLiteral("General Linear Hypothesis: Hypothesis %1").arg(hooks.ctx.tests.currentHypothesis + 1),
                 hooks.ctx.prefs, parent),
      h_(hooks) {
  Builder b(*this);
  auto* radios = b.add(0, new QWidget(this));
  auto* rl = new QGridLayout(radios);
  auto* group = new QButtonGroup(radios);
  // Five radios select the column to edit on the current page. Their ids 1401..1405 stay the same
  // on all pages; labelRadios changes the number shown.
  for (int j = 0; j < 5; ++j) {
    auto* r = new QRadioButton(radios);
    r->setObjectName(QStringLiteral("ctl_%1").arg(1401 + j));
    group->addButton(r);
    rl->addWidget(r, 0, j + 1);
    connect(r, &QRadioButton::clicked, this, [this, j] { radioClicked(j); });
  }
  auto* columns = b.add(374, new QScrollBar(Qt::Horizontal, this));
  connect(columns, &QScrollBar::valueChanged, this, [this](int v) {
    // Ignores a value that is already the current page; paged() does the checks and may move the
    // bar back.
    if (v != page_) paged(v);
  });
  grid_ = new GammaGrid(h_.ctx, 5, 19, 156, 0, this);
  cells_ = grid_->cells();
  gridRow(b, grid_);
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] {
    if (!cellsAreNumbers()) return;
    auto& slot = h_.ctx.tests.hypotheses[static_cast<std::size_t>(h_.ctx.tests.currentHypothesis)];
    // Only the enabled column can hold unsaved text, because changing the column or page stores
    // the one before. Reading it once more and counting the used columns completes the slot.
    slot.rows = ReadHypothesisGrid(true);
    h_.ctx.model.modelUnsaved = 1;
    done(1);
  });
}

// Checks just the enabled cells, which are those of the current column. A blank cell is accepted
// and is later read as 0.
bool GeneralHypothesisDialog::cellsAreNumbers() {
  for (QLineEdit* cell : cells_) {
    if (!cell->isEnabled() || cell->text().trimmed().isEmpty()) continue;
    if (cell->text().size() > 19 || !ParseDecimal(cell->text().toStdString())) {
      h_.services.showMessage("The coefficients of a hypothesis must be numbers");
      return false;
    }
  }
  return true;
}

void GeneralHypothesisDialog::labelRadios() {
  const int gammas = h_.ctx.model.gammaCount;
  for (int j = 0; j < 5; ++j) {
    // Numbers are shown from 1: page 2, third radio gives 2 * 5 + 2 + 1 = 13. There are at most as
    // many columns as gammas, so radios beyond that are disabled.
    const int number = page_ * 5 + j + 1;
    button(1401 + j)->setText(QString::asprintf("%3d", number));
    button(1401 + j)->setEnabled(number - 1 < gammas);
  }
}

void GeneralHypothesisDialog::onInitDialog() {
  // The current column is kept with the tests and not in the dialog, so it would otherwise still
  // have the value of the slot edited before.
  h_.ctx.tests.currentColumn = 0;
  page_ = 0;
  auto* bar = qobject_cast<QScrollBar*>(control(374));
  // Five columns a page: 12 gammas give pages 0 to 2.
  bar->setRange(0, h_.ctx.model.gammaCount / 5);
  button(1401)->setChecked(true);
  labelRadios();
  fill();
}

// Shows the five columns of the page and enables the current one. Cells run across the columns
// while coefficients are stored column by column: with 12 gammas on page 1, cell 17 is gamma 3,
// column 7, stored at 7 * 12 + 3 = 87. Columns from slot.rows on are left blank.
void GeneralHypothesisDialog::fill() {
  const HypothesisTests& t = h_.ctx.tests;
  const auto& slot = t.hypotheses[static_cast<std::size_t>(t.currentHypothesis)];
  const int gammas = h_.ctx.model.gammaCount;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const int g = static_cast<int>(i) / 5, j = static_cast<int>(i) % 5;
    const int c = page_ * 5 + j;
    cells_[i]->setEnabled(c == t.currentColumn);
    const std::size_t at = static_cast<std::size_t>(c) * static_cast<std::size_t>(gammas) + static_cast<std::size_t>(g);
    if (c < slot.rows && c < gammas && at < slot.coefficients.size()) {
      cells_[i]->setText(qs(FixedDecimals(slot.coefficients[at], 4)));
    } else {
      cells_[i]->clear();
    }
  }
}

// Stores the enabled column of the current page in the slot; text that is no number, a blank
// included, becomes 0. The result is the number of columns with a nonzero value. fill() and the
// column checks treat that number as the count of leading columns, so the used ones must follow
// each other from column 0.
int GeneralHypothesisDialog::ReadHypothesisGrid(bool count) {
  HypothesisTests& t = h_.ctx.tests;
  auto& slot = t.hypotheses[static_cast<std::size_t>(t.currentHypothesis)];
  const int gammas = h_.ctx.model.gammaCount;
  slot.coefficients.resize(static_cast<std::size_t>(gammas) * static_cast<std::size_t>(gammas), 0.0);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (!cells_[i]->isEnabled()) continue;
    const int g = static_cast<int>(i) / 5, c = page_ * 5 + static_cast<int>(i) % 5;
    if (c >= gammas) continue;
    const std::optional<double> v = ParseDecimal(cells_[i]->text().toStdString());
    slot.coefficients[static_cast<std::size_t>(c) * static_cast<std::size_t>(gammas) + static_cast<std::size_t>(g)] =
        v ? *v : 0.0;
  }
  if (!count) return 0;
  int rows = 0;
  for (int r = 0; r < gammas; ++r) rows += HypothesisColumnUsed(r) ? 1 : 0;
  return rows;
}

// The argument is a column as the other methods count them, from 0. A column of zeros counts as
// unused.
bool GeneralHypothesisDialog::HypothesisColumnUsed(int row) const {
  const HypothesisTests& t = h_.ctx.tests;
  const auto& slot = t.hypotheses[static_cast<std::size_t>(t.currentHypothesis)];
  const int gammas = h_.ctx.model.gammaCount;
  for (int g = 0; g < gammas; ++g) {
    const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(gammas) + static_cast<std::size_t>(g);
    if (at < slot.coefficients.size() && slot.coefficients[at] != 0.0) return true;
  }
  return false;
}

void GeneralHypothesisDialog::radioClicked(int radio) {
  HypothesisTests& t = h_.ctx.tests;
  auto& slot = t.hypotheses[static_cast<std::size_t>(t.currentHypothesis)];
  const int c = page_ * 5 + radio;
  const int current = t.currentColumn;
  if (c == current) return;
  // Qt has already checked the clicked radio when the handler runs, so a refusal must check the
  // old one again. setChecked does not send clicked, so this does not come back here.
  auto keep = [&] { button(1401 + current - page_ * 5)->setChecked(true); };
  if (!cellsAreNumbers()) {
    keep();
    return;
  }
  // Moving to the next column or to a stored one is allowed. With two stored columns and column 0
  // current, column 2 can be chosen but column 3 cannot.
  if (c > current + 1 && c > slot.rows) {
    h_.services.showMessage("You cannot skip over columns!");
    keep();
    return;
  }
  // The current column must be stored before currentColumn changes, because fill() overwrites the
  // cells from the stored values.
  slot.rows = ReadHypothesisGrid(true);
  // An empty column blocks only moving forward; going back from it is allowed.
  if (!HypothesisColumnUsed(current) && c > current) {
    h_.services.showMessage("Previous column all zeros!\n");
    keep();
    return;
  }
  t.currentColumn = c;
  fill();
}

void GeneralHypothesisDialog::paged(int page) {
  HypothesisTests& t = h_.ctx.tests;
  auto& slot = t.hypotheses[static_cast<std::size_t>(t.currentHypothesis)];
  auto* bar = qobject_cast<QScrollBar*>(control(374));
  const int gammas = h_.ctx.model.gammaCount;
  if (gammas / 5 <= 0) return;
  if (!cellsAreNumbers()) {
    // The bar has already moved when this runs. It is set back with its signals blocked, so that
    // no second page change starts.
    const QSignalBlocker block(bar);
    bar->setValue(page_);
    return;
  }
  slot.rows = ReadHypothesisGrid(true);
  page = std::clamp(page, 0, gammas / 5);
  // All columns before the new page must be in use: five stored columns open page 1, four do not.
  // Going back to page 0 passes whatever is stored.
  if (page * 5 > slot.rows) {
    h_.services.showMessage("Use all the columns on this page before going to the next!");
    const QSignalBlocker block(bar);
    bar->setValue(page_);
    return;
  }
  page_ = page;
  // The first column of the new page becomes current, which must agree with radio 1401 being
  // checked next.
  t.currentColumn = page * 5;
  button(1401)->setChecked(true);
  labelRadios();
  fill();
}

// ---------------------------------------------------------------- Residual files

ResidualDialog::ResidualDialog(int idd, int kind, SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(idd, QString(), hooks.ctx.prefs, parent), h_(hooks), kind_(kind) {
  const ModelState& m = hooks.ctx.model;
  const bool txk = m.isCrossClassified;
  QString title = QStringLiteral("Create Level-1 Residual File");
  if (idd == 2520) title = kind == 2 ? QStringLiteral("Create Level-2 Residual File")
                           : txk     ? QStringLiteral("Create Column Residual File")
                                     : QStringLiteral("Create Level-3 Residual File");
  if (idd == 2321) title = txk ? QStringLiteral("Create Row Residual File") : QStringLiteral("Create Level-2 Residual File");
  setWindowTitle(title);
  if (idd == 2520) {
    // Template 2520 has one pair of lists: level index 1 for kind 2, level index 2 otherwise.
    groups_.push_back({kind == 2 ? 1 : 2, 166, 171});
  } else {
    const int first = idd == 2321 ? 1 : 0;
    const int last = idd == 2260 ? 2 : first + 1;
    // The other templates have a pair of lists for each level, with ids rising by two. Template
    // 2260 shows levels 0 to 2 as 195/196, 197/198 and 199/200; 2259 shows levels 0 and 1, and
    // 2321 levels 1 and 2, both starting at 195.
    for (int level = first, id = 195; level <= last; ++level, id += 2) groups_.push_back({level, id, id + 1});
  }
  Builder b(*this);
  b.check(141, "Create Residual File");
  b.radios("Residual File Type", {{263, "SPSS"}, {264, "SAS"}, {265, "Stata"}, {266, "SYSTAT"}, {267, "Free Format"}});
  b.edit(268, "Residual File Name")->setMaxLength(259);
  for (const Group& g : groups_) {
    const std::string heading = idd == 2520 ? std::string() : "Level-" + std::to_string(g.level + 1);
    if (!heading.empty()) b.note(heading.c_str());
    auto [left, right] = b.lists(g.left, g.right, "Possible choices", "Variables in\nresidual file");
    connect(left, &QListWidget::itemDoubleClicked, this, [this, g](QListWidgetItem* i) { moved(g, true, i); });
    connect(right, &QListWidget::itemDoubleClicked, this, [this, g](QListWidgetItem* i) { moved(g, false, i); });
  }
  b.note("Double-click to move variables between columns");
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

// Returns the stored marks themselves, so writes take effect before OK; RunResidualDialog undoes
// them on Cancel. Marks are 0 for left out, 1 for chosen and 2 for a variable that must stay
// because it is in the model.
std::vector<unsigned char>& ResidualDialog::selection(int level) {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  auto& set = kind_ == 1 ? s.resfilSelection : kind_ == 2 ? s.resfil2Selection : s.resfil3Selection;
  auto& v = set[static_cast<std::size_t>(level)];
  // One more than the count, since variables are numbered from 1 and element 0 is unused. The
  // vector only grows, which keeps earlier choices.
  const std::size_t n = static_cast<std::size_t>(m.counts[static_cast<std::size_t>(level)]) + 1;
  if (v.size() < n) v.resize(n, 0);
  return v;
}

void ResidualDialog::onInitDialog() {
  ModelState& m = h_.ctx.model;
  edit(268)->setText(qs(m.settings.resfilNames[static_cast<std::size_t>(kind_ - 1)]));
  for (const Group& g : groups_) {
    std::vector<unsigned char>& sel = selection(g.level);
    const auto& items = m.items[static_cast<std::size_t>(g.level)];
    for (int i = 1; i <= m.counts[static_cast<std::size_t>(g.level)]; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      // A variable used in the model is forced into the residual file, and moved() refuses to take
      // it out.
      if (at < items.size() && items[at].state != 0) sel[at] = 2;
      (sel[at] != 0 ? listOf(*this, g.right) : listOf(*this, g.left))->addItem(qs(trimmedName(m, g.level, i)));
    }
  }
  // Opening the dialog proposes creating the file whatever the stored flag says; the flag changes
  // only on OK.
  button(141)->setChecked(true);
  // A type without a case leaves the radios unchecked, and OK then stores 6, the fallback in onOK,
  // which is also the value of radio 263.
  switch (m.settings.resfilType) {
    case 2: checkIf(*this, 267); break;
    case 3: checkIf(*this, 266); break;
    case 5: checkIf(*this, 264); break;
    case 6: checkIf(*this, 263); break;
    case 8: checkIf(*this, 265); break;
    default: break;
  }
}

void ResidualDialog::moved(const Group& g, bool toRight, QListWidgetItem* item) {
  // The lists hold trimmed names, so the text of an item leads back to the number of its variable.
  const int index = exactIndex(h_.ctx.model, g.level, item->text());
  if (index == 0) return;
  std::vector<unsigned char>& sel = selection(g.level);
  const std::size_t at = static_cast<std::size_t>(index);
  if (!toRight && sel[at] == 2) {
    h_.services.showMessage("This variable is in the model and must be in the residual file");
    return;
  }
  sel[at] = toRight ? 1 : 0;
  if (toRight) {
    moveItem(listOf(*this, g.left), listOf(*this, g.right), item);
  } else {
    moveItem(listOf(*this, g.right), listOf(*this, g.left), item);
  }
}

void ResidualDialog::onOK() {
  RunSettings& s = h_.ctx.model.settings;
  const int on = button(141)->isChecked() ? 1 : 0;
  (kind_ == 1 ? s.resfil1 : kind_ == 2 ? s.resfil2 : s.resfil3) = on;
  s.resfilType = checkedId(*this, {{264, 5}, {266, 3}, {265, 8}, {267, 2}}, 6);
  s.resfilNames[static_cast<std::size_t>(kind_ - 1)] = fieldText(edit(268), 259);
  h_.ctx.model.modelUnsaved = 1;
  done(1);
}

// ---------------------------------------------------------------- Latent variable regression

LvrDialog::LvrDialog(bool unrestricted, SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(2507, QStringLiteral("Latent Variable Regression"), hooks.ctx.prefs, parent), h_(hooks),
      unrestricted_(unrestricted) {
  Builder b(*this);
  // Row k has radios 1450 + 3k to 1452 + 3k and label 1600 + k: row 4 has 1462, 1463, 1464 and
  // 1604. They start disabled, and onInitDialog enables as many rows as the model needs.
  for (int k = 0; k < 15; ++k) {
    auto* row = b.add(0, new QWidget(this));
    auto* l = new QGridLayout(row);
    auto* group = new QButtonGroup(row);
    int column = 0;
    for (const char* text : {"Ignore", "Outcome", "Predictor"}) {
      auto* r = new QRadioButton(QString::fromLatin1(text), row);
      r->setObjectName(QStringLiteral("ctl_%1").arg(1450 + 3 * k + column));
      r->setEnabled(false);
      group->addButton(r);
      l->addWidget(r, 0, column++);
    }
    auto* label = new QLabel(row);
    label->setObjectName(QStringLiteral("ctl_%1").arg(1600 + k));
    l->addWidget(label, 0, column);
  }
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

void LvrDialog::onInitDialog() {
  const Context& ctx = h_.ctx;
  const ModelState& m = ctx.model;
  std::vector<std::string> labels;
  int n = 0;
  if (unrestricted_) {
    // In this case there is a row for each of up to maxGroupSize indicators. The dialog has 15
    // rows, so 16 or more cannot be shown.
    n = ctx.mdm.maxGroupSize;
    if (n >= 16) {
      h_.services.showMessage("There are too many timepoints. You will have to do this manually");
      // Closing before the dialog is shown is allowed: OpenSettingsDialog tests isClosed() after
      // onInitDialog and then skips running it.
      done(2);
      return;
    }
    if (!m.pool.empty() && m.outcomeNode != no_node) {
      for (int t = m.pool[static_cast<std::size_t>(m.outcomeNode)].next; t != no_node;
           t = m.pool[static_cast<std::size_t>(t)].next) {
        const EquationNode& e = m.pool[static_cast<std::size_t>(t)];
        // The intercept and nodes that are no predictors are passed over; each remaining level-1
        // variable has to be found among the indicator names.
        if (e.token != 0 || e.nameLength == 0) continue;
        const std::string name = QString::fromStdString(e.name).trimmed().toStdString();
        if (FindVariable(ctx.mdm.indicatorNames, n - 1, name) < 0) {
          h_.services.showMessage(
              "In the unrestricted case, you can only use LVR when the only variables in the level-1 model are "
              "indicators.");
          done(2);
          return;
        }
      }
    }
    for (int k = 0; k < n && k < static_cast<int>(ctx.mdm.indicatorNames.size()); ++k) {
      labels.push_back(ctx.mdm.indicatorNames[static_cast<std::size_t>(k)].str());
    }
  } else {
    n = m.levelCount == 3 ? m.level3RandomCount : m.level2RandomCount;
    // The rows stand for the random effects of the highest level, so there must be at least one
    // and no more than the 15 rows available.
    if (n > 15 || n < 1) {
      h_.services.showMessage(n > 15 ? "This tau is too big. You will have to do this manually"
                                     : "There is no tau in this model");
      done(2);
      return;
    }
    // The random effects of the highest level in the order of the equation display.
    const int token = m.levelCount == 3 ? TokenU : (m.isMultivariate || m.growthModel ? TokenR : TokenU);
    auto node = [&m](int i) -> const EquationNode& { return m.pool[static_cast<std::size_t>(i)]; };
    // Label k is shown beside role k, so the order of this walk decides which effect the user
    // believes a role belongs to. Fewer labels than rows leave the remaining labels blank.
    for (int k = 0; k < std::max(m.level1EquationCount, 1); ++k) {
      int p = 0;
      for (int t = node(m.outcomeNode).next; t != no_node; t = node(t).next) {
        const EquationNode& l1 = node(t);
        if (l1.token != 0 || l1.isThreshold) continue;
        const int eq = l1.sub[static_cast<std::size_t>(k)];
        if (m.levelCount == 3) {
          int q = 0;
          for (int n2 = eq; n2 != no_node; n2 = node(n2).next) {
            if (node(n2).token != 0) continue;
            if (node(n2).sub[0] != no_node && EquationHasRandomEffect(ctx, node(n2).sub[0], token)) {
              // Two level-1 and level-2 positions make up the number: p = 1 and q = 0 give
              // "beta10" after both names.
              labels.push_back(l1.name + "/" + node(n2).name + ", beta" + std::to_string(p) + std::to_string(q));
            }
            ++q;
          }
        } else if (eq != no_node && EquationHasRandomEffect(ctx, eq, token)) {
          labels.push_back(l1.name + ", " + (m.growthModel ? "pi" : "beta") + std::to_string(p));
        }
        ++p;
      }
    }
  }
  // Set only once the checks have passed; recount() and onOK() use it as the number of rows in
  // play.
  rows_ = n;
  for (int k = 0; k < n; ++k) {
    const std::size_t at = static_cast<std::size_t>(k);
    // Roles not yet stored count as 0, "Ignore", and a value outside 0..2 is brought into range so
    // that the radio id stays within the row.
    const int role = at < m.lvrRoles.size() ? m.lvrRoles[at] : 0;
    for (int c = 0; c < 3; ++c) enable(*this, 1450 + 3 * k + c, true);
    checkIf(*this, 1450 + 3 * k + std::clamp(role, 0, 2));
    if (auto* label = qobject_cast<QLabel*>(control(1600 + k)); label != nullptr && at < labels.size()) {
      label->setText(qs(labels[at]));
    }
  }
}

// LVR is on when any of the first min(n, 15) roles is not 0.
void LvrDialog::recount() {
  RunSettings& s = h_.ctx.model.settings;
  const auto& roles = h_.ctx.model.lvrRoles;
  s.lvr = 0;
  for (int k = 0; k < std::min(rows_, 15) && k < static_cast<int>(roles.size()); ++k) {
    if (roles[static_cast<std::size_t>(k)] != 0) s.lvr = 1;
  }
}

void LvrDialog::reject() {
  // The roles are untouched on Cancel, but the model may have a different number of rows than when
  // they were stored, so the switch is worked out again for the current rows.
  recount();
  done(2);
}

void LvrDialog::onOK() {
  ModelState& m = h_.ctx.model;
  // Clears the whole vector and not just the rows shown, so that no role remains from a model with
  // more random effects.
  std::fill(m.lvrRoles.begin(), m.lvrRoles.end(), 0);
  if (m.lvrRoles.size() < static_cast<std::size_t>(rows_)) m.lvrRoles.resize(static_cast<std::size_t>(rows_), 0);
  for (int k = 0; k < rows_; ++k) {
    m.lvrRoles[static_cast<std::size_t>(k)] = checkedId(*this, {{1451 + 3 * k, 1}, {1452 + 3 * k, 2}}, 0);
  }
  recount();
  done(1);
}

// ---------------------------------------------------------------- Constrain Gammas

ConstrainDialog::ConstrainDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(2506, QStringLiteral("Constrain Gammas"), hooks.ctx.prefs, parent), h_(hooks) {
  Builder b(*this);
  // One column of cells, and five lines of scrolling past the end when the lines do not all fit.
  grid_ = new GammaGrid(hooks.ctx, 1, 39, 157, 5, this);
  fields_ = grid_->cells();
  gridRow(b, grid_);
  // Typed groups are taken over before a scroll and shown again after it, which also puts a valid
  // entry into its stored form.
  grid_->beforeScroll = [this] { readFields(); };
  grid_->afterScroll = [this] { showFields(); };
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] {
    // All fields are checked, also those scrolled out of view, before any group is stored by the
    // OK handler.
    for (QLineEdit* field : fields_) {
      const std::optional<int> group = integerField(field);
      if (!group || *group < 0) {
        h_.services.showMessage("Constraint groups must be whole numbers of 0 or more");
        return;
      }
    }
    readFields();
    h_.ctx.model.modelUnsaved = 1;
    finish(1);
  });
}

void ConstrainDialog::onInitDialog() {
  ModelState& m = h_.ctx.model;
  std::vector<int>& c = h_.ctx.tests.constrain;
  const std::size_t n = static_cast<std::size_t>(m.gammaCount);
  // Groups belong to gamma positions, so they are dropped when the number of gammas has changed,
  // and likewise when the size is wrong or the first entry is the marker -1. The test for empty
  // must come first, since c[0] is read last.
  if (c.empty() || m.gammaCount != m.previousFixedEffects || c.size() != n || c[0] == -1) c.assign(n, 0);
  showFields();
}

// A field whose text is no group number keeps it, so that OK refuses it.
void ConstrainDialog::showFields() {
  const std::vector<int>& c = h_.ctx.tests.constrain;
  for (std::size_t g = 0; g < fields_.size() && g < c.size(); ++g) {
    if (!fields_[g]->text().isEmpty() && !integerField(fields_[g])) continue;
    fields_[g]->setText(QString::number(c[g]));
  }
}

void ConstrainDialog::readFields() {
  std::vector<int>& c = h_.ctx.tests.constrain;
  for (std::size_t g = 0; g < fields_.size() && g < c.size(); ++g) {
    // Text that is no group number leaves the stored group alone; the OK handler refuses such text
    // before coming here.
    if (const std::optional<int> group = integerField(fields_[g]); group && *group >= 0) c[g] = *group;
  }
}

void ConstrainDialog::finish(int result) {
  std::vector<int>& c = h_.ctx.tests.constrain;
  // All zeros means no constraint and is kept as an empty vector. The count has to be taken after
  // this, and onInitDialog fills in zeros again the next time.
  if (std::all_of(c.begin(), c.end(), [](int v) { return v == 0; })) c.clear();
  CountGammaConstraints(h_.ctx);
  done(result);
}

// ---------------------------------------------------------------- Level-1 variance and deletion lists

VarianceDialog::VarianceDialog(int idd, SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(idd,
                 QString::fromLatin1(idd == 2504   ? "Heterogeneous sigma^2: Predictors of level-1 variance"
                                     : idd == 2528 ? "Choose variables predictors of level-1 variance"
                                                   : "Level-1 Deletion Selection"),
                 hooks.ctx.prefs, parent),
      h_(hooks) {
  Builder b(*this);
  // Three templates share this class and the list ids 166 and 171; only 2504 adds the iteration
  // fields.
  auto [left, right] = b.lists(166, 171, "Possible choices",
                               idd == 2504   ? "Predictors of level-1 variance"
                               : idd == 2528 ? "Predictors "
                                             : "Delete case if these\nare missing");
  connect(left, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { moved(true, i); });
  connect(right, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { moved(false, i); });
  if (idd == 2504) {
    b.note("Double-click to move variables in and out of Predictors column");
    b.note("Iteration Control");
    b.edit(191, "Macro Iterations");
    b.edit(193, "Stopping Criterion");
    b.edit(192, "Micro Iterations");
    b.edit(194, "Stopping Criterion");
  } else if (idd == 2528) {
    b.note("Double-click to move variables in and out of Predictors column");
  } else {
    b.note("Double-click to move variables between columns");
    b.note("Note: any level-1 variables in the model will also\nbe used as a basis for deletion.");
  }
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

// Template 2266 marks variables for deletion and the other two mark them as variance predictors.
// The reference goes straight into the model, so an assignment takes effect before OK.
int& VarianceDialog::mark(int index) {
  VarListItem& item = h_.ctx.model.items[0][static_cast<std::size_t>(index)];
  return idd() == 2266 ? item.deletionMark : item.varianceCovariate;
}

void VarianceDialog::onInitDialog() {
  const ModelState& m = h_.ctx.model;
  const RunSettings& s = m.settings;
  if (idd() == 2504) {
    edit(192)->setText(QString::number(s.numit));
    edit(191)->setText(QString::number(s.macroit));
    edit(194)->setText(qs(FixedDecimals(s.stopval, 10)));
    edit(193)->setText(qs(FixedDecimals(s.stopmacro, 10)));
  }
  for (int i = 1; i <= m.counts[0] && i < static_cast<int>(m.items[0].size()); ++i) {
    // The outcome cannot be chosen as a predictor of its own variance, but it can be a basis for
    // deletion.
    if (idd() != 2266 && i == m.outcomeIndex) continue;
    (mark(i) != 0 ? listOf(*this, 171) : listOf(*this, 166))->addItem(qs(trimmedName(m, 0, i)));
  }
}

void VarianceDialog::moved(bool toRight, QListWidgetItem* item) {
  const int index = exactIndex(h_.ctx.model, 0, item->text());
  if (index == 0) return;
  mark(index) = toRight ? 1 : 0;
  // heteroL1Var counts the marked predictors, so it has to change with each mark; other code tests
  // it for nonzero.
  if (idd() != 2266) h_.ctx.model.settings.heteroL1Var += toRight ? 1 : -1;
  if (toRight) {
    moveItem(listOf(*this, 166), listOf(*this, 171), item);
  } else {
    moveItem(listOf(*this, 171), listOf(*this, 166), item);
  }
}

void VarianceDialog::reject() {
  RunSettings& s = h_.ctx.model.settings;
  // The moves are already in the model when Cancel is pressed, so the estimation method must still
  // follow the number of predictors.
  if (idd() == 2528 && s.heteroL1Var) s.mlf = 1;
  done(2);
}

void VarianceDialog::onOK() {
  RunSettings& s = h_.ctx.model.settings;
  if (idd() == 2504) {
    // All four fields are checked before the first one is stored, so a refused entry changes no
    // setting.
    const std::optional<int> numit = integerField(edit(192)), macroit = integerField(edit(191));
    if (!numit || *numit < 1 || !macroit || *macroit < 1) {
      h_.services.showMessage("Number of iterations must be a positive integer");
      return;
    }
    const std::optional<double> stopmacro = decimalField(edit(193)), stopval = decimalField(edit(194));
    if (!stopmacro || !(*stopmacro > 0.0) || !stopval || !(*stopval > 0.0)) {
      h_.services.showMessage("% change to stop iterating must be a positive decimal number");
      return;
    }
    s.numit = *numit;
    s.macroit = *macroit;
    s.stopmacro = *stopmacro;
    s.stopval = *stopval;
  }
  // Any variance predictor requires full maximum likelihood, so a restricted setting is replaced
  // here.
  if (idd() != 2266 && s.heteroL1Var) s.mlf = 1;
  if (idd() == 2504 && h_.redraw) h_.redraw();
  done(1);
}

// ---------------------------------------------------------------- Plausible values

PlausibleValuesDialog::PlausibleValuesDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(2526, QStringLiteral("Select Plausible Value Outcome Variables"), hooks.ctx.prefs, parent),
      h_(hooks) {
  Builder b(*this);
  b.note("Choose first variable from level 1 equation");
  auto* combo = b.add(379, new QComboBox(this));
  // The activated signal comes from the user only, so setting the index in onInitDialog does not
  // run firstChosen.
  connect(combo, &QComboBox::activated, this, [this, combo](int index) { firstChosen(combo->itemText(index)); });
  auto [left, right] = b.lists(166, 171, "Possible choices", "Plausible values");
  connect(left, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { moved(true, i); });
  connect(right, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { moved(false, i); });
  b.note("Double-click to move variables between columns");
  // OK has nothing to store: firstChosen and moved write to the model as they go, and Cancel
  // relies on the cancel point to undo that.
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { done(1); });
}

void PlausibleValuesDialog::onInitDialog() {
  ModelState& m = h_.ctx.model;
  std::vector<int>& pv = m.settings.plausvals;
  auto& items = m.items[0];
  // The first plausible value must be a variable of the model. If it has been taken out, the whole
  // list is dropped together with the marks.
  if (!pv.empty() && items[static_cast<std::size_t>(pv[0])].state == 0) {
    pv.clear();
    for (VarListItem& i : items) i.plausibleValue = 0;
  }
  m.settings.plausvalCount = static_cast<int>(pv.size());
  auto* combo = comboOf(*this, 379);
  combo->addItem(QStringLiteral("None"));
  for (int i = 1; i <= m.counts[0]; ++i) {
    const VarListItem& item = items[static_cast<std::size_t>(i)];
    // The combo offers variables of state 1, and the left list those of state 0 not yet chosen.
    if (item.state == 1) combo->addItem(qs(trimmedName(m, 0, i)));
    if (item.state == 0 && !item.plausibleValue) listOf(*this, 166)->addItem(qs(trimmedName(m, 0, i)));
  }
  // findText gives -1 for a name that is not in the combo; max turns that into position 0, "None".
  combo->setCurrentIndex(pv.empty() ? 0 : std::max(combo->findText(qs(trimmedName(m, 0, pv[0]))), 0));
  // The right list follows the order of pv, so its first item is pv[0]; firstChosen depends on
  // that.
  for (int v : pv) listOf(*this, 171)->addItem(qs(trimmedName(m, 0, v)));
}

void PlausibleValuesDialog::firstChosen(const QString& name) {
  ModelState& m = h_.ctx.model;
  std::vector<int>& pv = m.settings.plausvals;
  auto& items = m.items[0];
  QListWidget* left = listOf(*this, 166);
  QListWidget* right = listOf(*this, 171);
  if (name == QStringLiteral("None")) {
    // Choosing "None" ends the use of plausible values, so the marks go as well, and the left list
    // is rebuilt from the variables of state 0.
    pv.clear();
    for (VarListItem& i : items) i.plausibleValue = 0;
    left->clear();
    right->clear();
    for (int i = 1; i <= m.counts[0]; ++i) {
      if (items[static_cast<std::size_t>(i)].state == 0) left->addItem(qs(trimmedName(m, 0, i)));
    }
  } else {
    const int index = exactIndex(m, 0, name);
    if (index == 0) return;
    if (pv.empty()) {
      pv.push_back(index);
      items[static_cast<std::size_t>(index)].plausibleValue = 1;
      right->addItem(name);
    } else if (items[static_cast<std::size_t>(index)].plausibleValue) {
      h_.services.showMessage("This variable is already a plausible value!");
    } else {
      // A new first variable takes over position 0 and leaves the others as they are. The one
      // replaced does not go to the left list, which holds only variables of state 0.
      items[static_cast<std::size_t>(pv[0])].plausibleValue = 0;
      pv[0] = index;
      items[static_cast<std::size_t>(index)].plausibleValue = 1;
      right->item(0)->setText(name);
    }
  }
  m.settings.plausvalCount = static_cast<int>(pv.size());
}

void PlausibleValuesDialog::moved(bool toRight, QListWidgetItem* item) {
  ModelState& m = h_.ctx.model;
  std::vector<int>& pv = m.settings.plausvals;
  if (pv.empty()) {
    h_.services.showMessage("You must choose the initial variable first!");
    return;
  }
  const int index = exactIndex(m, 0, item->text());
  if (index == 0) return;
  VarListItem& v = m.items[0][static_cast<std::size_t>(index)];
  if (toRight) {
    pv.push_back(index);
    v.plausibleValue = 1;
    moveItem(listOf(*this, 166), listOf(*this, 171), item);
  } else {
    // The first value can be changed through the combo only; taking it out here would make another
    // variable the first.
    if (index == pv[0]) {
      h_.services.showMessage("This level-1 variable must be one of the plausible values");
      return;
    }
    // The search starts after the first element, which stays in place. The rest keep their order
    // and so still match the right list.
    pv.erase(std::remove(pv.begin() + 1, pv.end(), index), pv.end());
    v.plausibleValue = 0;
    moveItem(listOf(*this, 171), listOf(*this, 166), item);
  }
  // plausvalCount repeats the size of pv and has to be set again after each change.
  m.settings.plausvalCount = static_cast<int>(pv.size());
}

// ---------------------------------------------------------------- Weighting

WeightingDialog::WeightingDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(hooks.ctx.model.levelCount >= 3 ? 2264 : 2262, QStringLiteral("Specify Weighting"), hooks.ctx.prefs,
                 parent),
      h_(hooks) {
  Builder b(*this);
  const bool three = idd() == 2264;
  b.add(432, new QLabel(QStringLiteral("Level-1 Weight"), this));
  b.add(177, new QComboBox(this));
  b.add(433, new QLabel(QStringLiteral("Level-2 Weight"), this));
  b.add(178, new QComboBox(this));
  if (three) {
    b.add(434, new QLabel(QStringLiteral("Level-3 Weight"), this));
    b.add(384, new QComboBox(this));
  }
  b.note("Known variance (sets sigma^2 to 1.0)");
  b.add(182, new QComboBox(this));
  connect(b.okCancel(135, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

void WeightingDialog::onInitDialog() {
  const ModelState& m = h_.ctx.model;
  const RunSettings& s = m.settings;
  // Known variance and the level-1 weight are picked from level-1 variables, the other weights
  // from those of their own level; a stored 0 selects "(none)".
  FillVariableCombo(m, comboOf(*this, 182), 0, 0, s.varianceKnown);
  FillVariableCombo(m, comboOf(*this, 177), 0, 0, s.level1Weight);
  FillVariableCombo(m, comboOf(*this, 178), 1, 0, s.level2Weight);
  if (idd() == 2264) FillVariableCombo(m, comboOf(*this, 384), 2, 0, s.level3Weight);
}

void WeightingDialog::onOK() {
  ModelState& m = h_.ctx.model;
  RunSettings& s = m.settings;
  // Turns the chosen name back into its index at the level. "(none)" and a name that is not found
  // both give 0, meaning no variable.
  auto chosen = [&](int id, int level) {
    const QString text = comboOf(*this, id)->currentText().left(63);
    if (text == QStringLiteral("(none)")) return 0;
    return std::max(FindVariable(m, level, text.toStdString()), 0);
  };
  const int before[] = {s.varianceKnown, s.level1Weight, s.level2Weight, s.level3Weight};
  s.varianceKnown = chosen(182, 0);
  // A known variance fixes sigma^2 at 1; without one it goes back to 0, meaning computed. OK here
  // therefore replaces a value fixed earlier.
  s.fixsigma2 = s.varianceKnown != 0 ? 1.0 : 0.0;
  s.level1Weight = chosen(177, 0);
  s.level2Weight = chosen(178, 1);
  if (m.levelCount >= 3) s.level3Weight = chosen(384, 2);
  const int after[] = {s.varianceKnown, s.level1Weight, s.level2Weight, s.level3Weight};
  // The model is marked only if a choice differs from before. With fewer than three levels the
  // level-3 weight is not touched and compares equal.
  if (!std::equal(std::begin(before), std::end(before), std::begin(after))) m.modelUnsaved = 1;
  done(1);
}

// ---------------------------------------------------------------- Multiple imputation

MultipleImputationDialog::MultipleImputationDialog(SettingsHooks& hooks, QWidget* parent)
    : WtrvDialog(2529, QStringLiteral("Multiple Imputation MDM files"), hooks.ctx.prefs, parent), h_(hooks) {
  Builder b(*this);
  for (int k = 0; k < 10; ++k) {
    const std::string label = "File " + std::to_string(k + 1) + ":";
    // Field ids go up by two and button ids by one: file 3 has field 303 and button 1403.
    b.edit(299 + 2 * k, label.c_str())->setMaxLength(259);
    auto* browse = b.button(1401 + k, k == 4 ? "Broswe" : "Browse");
    connect(browse, &QPushButton::clicked, this, [this, k] { this->browse(k); });
  }
  connect(b.okCancel(1, 2), &QPushButton::clicked, this, [this] { onOK(); });
}

void MultipleImputationDialog::onInitDialog() {
  ModelState& m = h_.ctx.model;
  // The MDM file of the model is proposed as the first file when none has been stored.
  if (m.miMdmFileNames[0].empty()) m.miMdmFileNames[0] = m.mdmFileName;
  for (int k = 0; k < 10; ++k) edit(299 + 2 * k)->setText(qs(m.miMdmFileNames[static_cast<std::size_t>(k)]));
}

void MultipleImputationDialog::browse(int k) {
  ModelState& m = h_.ctx.model;
  std::string& slot = m.miMdmFileNames[static_cast<std::size_t>(k)];
  // The old name is cleared before the file is asked for, so a cancelled choice leaves the field
  // empty. Cancelling this dialog brings the names back.
  slot.clear();
  edit(299 + 2 * k)->clear();
  const QString path = chooseFileName(h_.ctx, h_.services, h_.ui, false, 300);
  if (path.isEmpty()) return;
  slot = path.toStdString();
  edit(299 + 2 * k)->setText(path);
}

void MultipleImputationDialog::onOK() {
  ModelState& m = h_.ctx.model;
  int filled = 0;
  for (int k = 0; k < 10; ++k) {
    const std::string text = fieldText(edit(299 + 2 * k), 259);
    // Gaps are closed up: files in fields 1 and 4 end in slots 0 and 1. A name that begins with a
    // blank counts as empty. The text comes from the fields, so writing a lower slot cannot lose a
    // later name.
    if (text.empty() || text[0] == ' ') continue;
    m.miMdmFileNames[static_cast<std::size_t>(filled++)] = text;
  }
  for (int k = filled; k < 10; ++k) m.miMdmFileNames[static_cast<std::size_t>(k)].clear();
  // Multiple imputation needs at least two files, so a single one is stored with a count of 0,
  // which means off.
  m.miMdmCount = filled < 2 ? 0 : filled;
  done(1);
}

void MultipleImputationDialog::reject() {
  ModelState& m = h_.ctx.model;
  if (m.miMdmCount < 2) m.miMdmCount = 0;
  done(2);
}

// ---------------------------------------------------------------- Running them

namespace {

// What the settings dialogs change of the model a run uses.
struct SettingsSnapshot {
  RunSettings settings;
  HypothesisTests tests;
  std::vector<unsigned char> plausibleValues;
  explicit SettingsSnapshot(const Context& ctx)
      : settings(ctx.model.settings), tests(ctx.tests), plausibleValues(ctx.model.plausibleValueTable) {}
  bool operator==(const SettingsSnapshot&) const = default;
};

// The dialog's result: 1 OK, 2 Cancel (Escape and the title bar's close button included).
int OpenSettingsDialog(int idd, SettingsHooks& h, QWidget* parent) {
  // Stays 2 if no dialog has the number, so an unknown number looks like Cancel to the caller.
  int result = 2;
  const auto run = [&h, &result](WtrvDialog& dlg) {
    // The fields must be filled before the dialog is shown. onInitDialog may also close it, as the
    // latent variable dialog does, and running it then would show a dialog that has already ended.
    dlg.onInitDialog();
    if (!dlg.isClosed()) h.ui.runModal(dlg);
    result = dlg.result();
  };
  const ModelState& m = h.ctx.model;
  if (idd >= 2297 && idd <= 2301) {
    IterationDialog d(h, parent);
    run(d);
  } else if (idd >= 2303 && idd <= 2307) {
    EstimationDialog d(h, parent);
    run(d);
  } else if (idd >= 2309 && idd <= 2313) {
    OutputDialog d(h, parent);
    run(d);
  } else if (idd >= 2315 && idd <= 2319) {
    HypothesisDialog d(h, parent);
    run(d);
  } else if (idd == 2521) {
    GeneralHypothesisDialog d(h, parent);
    run(d);
  } else if (idd == 2507) {
    LvrDialog d(m.isMultivariate && m.settings.reModel == 420, h, parent);
    run(d);
  } else if (idd == 2506) {
    ConstrainDialog d(h, parent);
    run(d);
  } else if (idd == 2504 || idd == 2528 || idd == 2266) {
    VarianceDialog d(idd, h, parent);
    run(d);
  } else if (idd == 2526) {
    PlausibleValuesDialog d(h, parent);
    run(d);
  } else if (idd == 2262 || idd == 2264) {
    WeightingDialog d(h, parent);
    run(d);
  } else if (idd == 2529) {
    MultipleImputationDialog d(h, parent);
    run(d);
  }
  return result;
}

// A dialog of the menus, as against one opened from another dialog.
bool OpensFromMenu(int idd) {
  // Covers the four families by model type, plausible values and multiple imputation. A dialog
  // missing here keeps what it wrote even if it is cancelled, so the test decides who is
  // answerable for undoing.
  return (idd >= 2297 && idd <= 2301) || (idd >= 2303 && idd <= 2307) || (idd >= 2309 && idd <= 2313) ||
         (idd >= 2315 && idd <= 2319) || idd == 2526 || idd == 2529;
}

}  // namespace

SettingsCancelPoint::SettingsCancelPoint(const Context& ctx)
    : settings_(ctx.model.settings), tests_(ctx.tests), plausibleValues_(ctx.model.plausibleValueTable),
      lvrRoles_(ctx.model.lvrRoles), miMdmFileNames_(ctx.model.miMdmFileNames), miMdmCount_(ctx.model.miMdmCount),
      modelUnsaved_(ctx.model.modelUnsaved) {
  // The marks of all variables go into one flat list, level by level. restore() walks the same
  // way, so the variable lists must keep their order and sizes while a dialog is open.
  for (const auto& level : ctx.model.items)
    for (const VarListItem& v : level) marks_.push_back({v.plausibleValue, v.deletionMark, v.varianceCovariate});
}

void SettingsCancelPoint::restore(Context& ctx) const {
  ModelState& m = ctx.model;
  m.settings = settings_;
  ctx.tests = tests_;
  m.plausibleValueTable = plausibleValues_;
  m.lvrRoles = lvrRoles_;
  m.miMdmFileNames = miMdmFileNames_;
  m.miMdmCount = miMdmCount_;
  // The unsaved flag goes back too, because a dialog opened from this one may have set it.
  m.modelUnsaved = modelUnsaved_;
  std::size_t k = 0;
  for (auto& level : m.items)
    for (VarListItem& v : level) {
      // Stops if there are more variables now than when the marks were taken.
      if (k >= marks_.size()) return;
      v.plausibleValue = marks_[k][0];
      v.deletionMark = marks_[k][1];
      v.varianceCovariate = marks_[k][2];
      ++k;
    }
}

// Any change a dialog makes marks the model unsaved, so that Run saves it or runs the model shown.
// A dialog of the menus cancelled puts back all that it and the dialogs it opened stored.
int RunSettingsDialog(int idd, SettingsHooks& h, QWidget* parent) {
  const SettingsSnapshot before(h.ctx);
  const SettingsCancelPoint opened(h.ctx);
  const int result = OpenSettingsDialog(idd, h, parent);
  // A dialog opened from another one is not undone by itself; its changes are undone when the menu
  // dialog around it is cancelled. Restoring comes before the comparison below, so a cancelled
  // menu dialog does not mark the model as changed.
  if (result == 2 && OpensFromMenu(idd)) opened.restore(h.ctx);
  if (!(SettingsSnapshot(h.ctx) == before)) h.ctx.model.modelUnsaved = 1;
  return result;
}

void RunResidualDialog(int button, SettingsHooks& h, QWidget* parent) {
  const SettingsSnapshot before(h.ctx);
  const ModelState& m = h.ctx.model;
  int idd = 0, kind = 0;
  // Each button maps to a template and a kind. Button 134 uses 2321, with lists for two levels, in
  // a model of three or more levels, and the single-level 2520 otherwise. Another button opens
  // nothing.
  switch (button) {
    case 141: idd = m.levelCount >= 3 ? 2260 : 2259; kind = 1; break;
    case 134: idd = m.levelCount >= 3 ? 2321 : 2520; kind = 2; break;
    case 389: idd = 2520; kind = 3; break;
    default: return;
  }
  const SettingsCancelPoint opened(h.ctx);  // the variables moved between its lists
  ResidualDialog d(idd, kind, h, parent);
  d.onInitDialog();
  h.ui.runModal(d);
  // Needed because moved() writes the marks at once. As in RunSettingsDialog, restoring comes
  // before the comparison.
  if (d.result() == 2) opened.restore(h.ctx);
  if (!(SettingsSnapshot(h.ctx) == before)) h.ctx.model.modelUnsaved = 1;
}

}  // namespace trv::wtrv
