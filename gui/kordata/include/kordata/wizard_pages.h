// KorData: the pages of the nivostat7 (linear and nonlinear) and DesignFit wizards.  The pages
// live in the data view; each keeps its settings (the plain structs of wizard_syntax.h) between
// runs.  OnInitDialog fills the controls before each showing; the closing buttons store the
// controls and end the page with 1044 (Next/Finish), 1043 (Previous), IDOK or IDCANCEL.
#pragma once

#include <functional>
#include <span>

#include "kordata/galvir_dialogs.h"
#include "kordata/wizard_syntax.h"

class QVBoxLayout;

namespace kordata {

class CWizardPage : public CGalvirDlg {
 public:
  explicit CWizardPage(const char* caption);
  // A list of one name with its add and remove buttons.
  struct Role {
    int list, add, remove;
  };
  CDataView* m_pView = nullptr;
  const GALVIRSTRUCT* m_pGalvir = nullptr;

  // Takes the data set from the view and shows the members.
  virtual void OnInitDialog();
  // Controls into members; false (page stays open) after a message.
  virtual bool Store() { return true; }
  // Checks after a successful store on `code`; false keeps the page open.
  virtual bool Check(int /*code*/) { return true; }
  bool OnNext() { return CloseWith(IDC_WIZ_NEXT); }
  bool OnPrevious() { return CloseWith(IDC_WIZ_PREVIOUS); }
  bool OnOK() { return CloseWith(IDOK); }
  void OnCancel() { EndDialog(IDCANCEL); }

 protected:
  bool CloseWith(int code);
  // The button row: Previous (hidden when `previous` is false), Next, Cancel, OK.
  void addWizardButtons(QBoxLayout* to, int previousId, const char* previousText, int nextId, const char* nextText,
                        bool previous);
  // A row of the list of every variable (`varList`, single selection unless `multiple`; a
  // change of its selection updates the buttons) and of the column that it returns.
  QVBoxLayout* addPickerRow(QBoxLayout* to, int varList, const char* caption, bool multiple);
  virtual void UpdateButtons() {}
  // An edit with its caption and an up-down control of the range beside it.
  QLineEdit* addSpinEdit(QBoxLayout* to, int editId, const char* caption, int upDownId, int lower, int upper);
  // Per role its add and remove buttons and its captioned single-name list, `texts` giving
  // the two buttons' texts and the caption.
  void addRoles(QBoxLayout* to, std::span<const Role> roles, const char* const (*texts)[3],
                std::function<void(int addId)> onAdd, std::function<void(int removeId)> onRemove);
  // Reads a whole number or a number of an edit; false after the platform's message.
  static bool ReadInt(QLineEdit* e, int& value);
  static bool ReadFloat(QLineEdit* e, float& value);
  static void ShowFloat(QLineEdit* e, float value);
  // The names of the data set's variables in order.
  std::vector<QString> VariableNames() const;
  // True when `list` holds `name`, ignoring case (a bracketed entry of `bracketed` data 1 as
  // its bare name).
  static bool Holds(const QListWidget* list, const QString& name, bool bracketed = false);
  static QString SelectedName(const QListWidget* list);
  QListWidget* List(int id) const;

  // Every variable into `varList`; into each role's list the variable named by its stored
  // name (ignoring case), so that a name the data set lacks is not shown.
  void FillRoles(int varList, std::span<const Role> roles, std::span<const std::string* const> stored);
  // Adds enabled while the role's list is empty and a variable is selected (that holds no role
  // yet when `exclusive`), removes while the list holds a name; roles not `on` are disabled.
  void EnableRoles(int varList, std::span<const Role> roles, bool exclusive, const std::vector<bool>& on = {});
  // The selected variable into the list of the role of `addId` (when that button is enabled);
  // the role's index, or -1.
  int AddRole(int varList, std::span<const Role> roles, int addId);
  // Empties the list of the role of `removeId`; the role's index, or -1.
  int RemoveRole(std::span<const Role> roles, int removeId);
};

// ---- nivostat7 linear model ----

class CNivoOptionsDlg : public CWizardPage, public NivoOptions {
 public:
  static constexpr int IDD = 1020;
  CNivoOptionsDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnKillfocusConverge();
  void OnKillfocusMaxIter();
  void OnKillfocusDeviance();
};

class CNivoIdDlg : public CWizardPage, public NivoIds {
 public:
  static constexpr int IDD = 1019;
  CNivoIdDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAdd(int addId);
  void OnRemove(int removeId);
  void UpdateButtons() override;
};

class CNivoResponseDlg : public CWizardPage, public NivoResponse {
 public:
  static constexpr int IDD = 1017;
  CNivoResponseDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAdd(int addId);
  void OnRemove(int removeId);
  void UpdateButtons() override;
};

class CNivoRandomDlg : public CWizardPage, public NivoRandom {
 public:
  static constexpr int IDD = 1018;
  CNivoRandomDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAdd(int level);
  void OnRemove(int level);
  void UpdateButtons() override;
};

// ---- nivostat7 nonlinear model ----

class CNivoNlOptionsDlg : public CWizardPage, public NivoNlOptions {
 public:
  static constexpr int IDD = 1242;
  CNivoNlOptionsDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnKillfocusConverge();
  void OnKillfocusMaxIter();
  void OnKillfocusQuadPts();
};

class CNivoNlResponseDlg : public CWizardPage, public NivoNlResponse {
 public:
  static constexpr int IDD = 1245;
  CNivoNlResponseDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAdd(int addId);
  void OnRemove(int removeId);
  void UpdateButtons() override;
};

class CNivoNlModelDlg : public CWizardPage, public NivoNlModel {
 public:
  static constexpr int IDD = 1246;
  CNivoNlModelDlg();
  void OnInitDialog() override;
  bool Store() override;
  void EnableSecondComponent();
  void UpdateModelText();
  void OnFirstCurve(int curve);
  void OnSecondCurve(int curve);

 private:
  void Show();
};

class CNivoNlCovariateDlg : public CWizardPage, public NivoNlCovariates {
 public:
  static constexpr int IDD = 1248;
  CNivoNlCovariateDlg();
  int m_nComponent = -1;
  int m_nCurve = -1;
  int m_bLast = 0;
  void SetComponent(int component, int curve) {
    m_nComponent = component;
    m_nCurve = curve;
  }
  void SetLastPage(int last) { m_bLast = last; }
  void SetCaptions();
  void OnInitDialog() override;
  void OnAdd(int coefficient);  // 0..2
  void OnRemove(int coefficient);
  void UpdateButtons() override;

 private:
  std::string& Coef(int coefficient);
};

// ---- DesignFit ----

inline constexpr int IDC_DFIT_PREVIOUS = 1375, IDC_DFIT_NEXT = 1374;

class CDfitOptionsDlg : public CWizardPage, public DfitOptions {
 public:
  static constexpr int IDD = 1228;
  CDfitOptionsDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnKillfocusConverge();
};

class CDfitDistLinkDlg : public CWizardPage, public DfitDistLink {
 public:
  static constexpr int IDD = 1230;
  CDfitDistLinkDlg();
  void OnInitDialog() override;
  bool Store() override;
  bool Check(int code) override;
  void OnSelchangeDistribution();
  void OnSelchangeLink();
  void OnEstimate();
  void OnFixedValue();
  // The power arrows step over 0: the step to take from `pos`.
  static int OnDeltaposPower(int pos, int delta);

 private:
  void FillLinks(int distribution);
  // `newDistribution`: the scale starts at the distribution's default.
  void ApplyPairRules(int distribution, int link, bool newDistribution = false);
  // Without a dispersion line the row shows what the scale implies: estimated, or 1.
  void ShowImpliedDispersion();
  int SelectedLink() const;
};

class CDfitVariablesDlg : public CWizardPage, public DfitVariables {
 public:
  static constexpr int IDD = 1231;
  CDfitVariablesDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAddSingle(int addId);  // 1392 dependent, 1394 frequency, 1398 optional
  void OnAddIndependent(bool categorical);
  void OnRemoveSingle(int removeId);  // 1395, 1397, 1399
  void OnRemoveIndependent();
  void UpdateButtons() override;

 private:
  bool InUse(const QString& name) const;
};

class CDfitDesignDlg : public CWizardPage, public DfitDesign {
 public:
  static constexpr int IDD = 1232;
  CDfitDesignDlg();
  void OnInitDialog() override;
  bool Store() override;
  void OnAdd(int addId);  // 1398 stratum, 1399 cluster, 1112 weight
  void OnRemove(int removeId);  // 1400, 1401, 1115
  void UpdateButtons() override;
  void OnFPC();
  void OnBrowse();
};

}  // namespace kordata

namespace kordata {

// The wizards' pages of one data view.
struct WizardPages {
  CNivoOptionsDlg nivoOptions;
  CNivoIdDlg nivoIds;
  CNivoResponseDlg nivoResponse;
  CNivoRandomDlg nivoRandom;
  CNivoNlOptionsDlg nlOptions;
  CNivoNlResponseDlg nlResponse;
  CNivoNlModelDlg nlModel;
  CNivoNlCovariateDlg nlCovariate;
  CDfitOptionsDlg dfitOptions;
  CDfitDistLinkDlg dfitDistLink;
  CDfitVariablesDlg dfitVariables;
  CDfitDesignDlg dfitDesign;
};

}  // namespace kordata
