// New path diagrams and their files, driven through the script runner as a person would:
// File › New over an existing diagram keeps that file until the user saves over it, after the
// question; a diagram drawn by hand (R's attitude data, testdata/attitude with lavaan's values
// in reference.R) names only the user's variables, keeps its boxes where they were drawn and
// fits the model lavaan fits.
#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <map>
#include <QDir>
#include <QFileInfo>
#include <functional>
#include <regex>

#include "korutils/gvd_file.h"

#include "korpath/path_doc.h"
#include "shown_app.h"

namespace diagram_files_test {

class DiagramFiles : public korwin32_test::ShownApp {};

QString Centre(const korpath::CPathObj* o) {
  return QString("%1 %2").arg((o->m_position.left + o->m_position.right) / 2).arg((o->m_position.top + o->m_position.bottom) / 2);
}

// File › New › Path Diagram named as an existing diagram: the file stays as it is while the
// new diagram is drawn, closed unsaved, or saved and the question answered No; Yes writes it.
TEST_F(DiagramFiles, NewDiagramKeepsTheFileOfItsNameUntilSavedOverIt) {
  const QByteArray earlier("a diagram of the user's, kept byte for byte");
  struct Case {
    const char* name;
    const char* after;      // the script after File › New, up to the diagram's closing
    bool replaced;          // the earlier file is written over
  };
  const Case cases[] = {
      {"closed unsaved", "message no\ncommand 57602\n", false},
      {"saved, the question answered No", "message no\ncommand 57603\nmessage no\ncommand 57602\n", false},
      {"saved by Build TALMORE Syntax, the question answered Yes", "message yes\ncommand 9051\nmessage no\ncommand 9044\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("att.pth", earlier);
    out.str("");
    run(QString("dialog 30721\nselect 100 Path Diagram\npress 1\nfile %1\ncommand 57600\n").arg(path("att.pth")));
    auto* diagram = document<korpath::CPathDoc>("Path Diagram");
    ASSERT_NE(diagram, nullptr);
    EXPECT_EQ(read("att.pth"), earlier);
    run(c.after);
    if (c.replaced) {
      EXPECT_EQ(read("att.pth"), QByteArray("\0\0\0", 3));  // no objects, and the trailer byte
      EXPECT_TRUE(QString::fromStdString(out.str()).contains("already exists")) << out.str();
    } else {
      EXPECT_EQ(read("att.pth"), earlier);
    }
    EXPECT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  }
  // a new diagram saved before its model has system files: the message says how to save it
  out.str("");
  run(QString("dialog 30721\nselect 100 Path Diagram\npress 1\nfile %1\ncommand 57600\n").arg(path("fresh.pth")) +
      "message ok\ncommand 57603\nmessage no\ncommand 57602\n");
  EXPECT_NE(out.str().find("use:\\n    Setup, Build KORVEL Syntax or Build TALMORE Syntax\\nand then Run (F5)"),
            std::string::npos)
      << out.str();
  // closed unsaved, the new diagram leaves no file behind
  EXPECT_FALSE(QFile::exists(path("fresh.pth")));
}

const char* const kNames[] = {"rating", "complain", "privileg", "learning", "raises", "critical", "advance"};

// File › New › Path Diagram named `pth`.
QString NewDiagram(const QString& pth) {
  return QString("dialog 30721\nselect 100 Path Diagram\npress 1\nfile %1\ncommand 57600\n").arg(pth);
}

// Sat with rating, complain, privileg and learning and Adv with raises, advance and critical,
// drawn by mouse, each box to the right of its factor (advance before critical, the other way
// round from the data); the factors correlated.  Returns where each centre was put.
std::map<QString, QString> DrawTwoFactors(const std::function<void(const QString&)>& run) {
  std::map<QString, QString> drawn;
  auto factor = [&](const QString& name, int y, std::vector<const char*> tests) {
    run(QString("mouse bar latent %1\nmouse move -350 %2\nmouse up -350 %2\n").arg(name).arg(y));
    drawn[name] = QString("-350 %1").arg(y);
    int ty = y + 30 * (static_cast<int>(tests.size()) - 1);
    for (const char* t : tests) {
      run(QString("mouse bar observed %1\nmouse move -50 %2\nmouse up -50 %2\n").arg(t).arg(ty) +
          QString("command 9013\nmouse down -350 %1\nmouse move -50 %2\nmouse up -50 %2\ncommand 9012\n").arg(y).arg(ty));
      drawn[t] = QString("-50 %1").arg(ty);
      ty -= 60;
    }
  };
  factor("Sat", 390, {"rating", "complain", "privileg", "learning"});
  factor("Adv", 200, {"raises", "advance", "critical"});
  run("command 9015\nmouse down -350 390\nmouse move -350 200\nmouse up -350 200\ncommand 9012\n");
  return drawn;
}

class TwoFactors : public DiagramFiles {
 protected:
  // Run (F5) builds the TALMORE syntax, which names the seven variables alone (in its lines
  // `data`, or in the GVD file it reads); Run again fits
  // it as lavaan does (reference.R: chi-square 16.232 on 13 df), and the boxes and ellipses
  // stay where they were drawn.
  void RunAndCheck(const QString& stem, const char* data, const std::map<QString, QString>& drawn) {
    run("command 9043\n");
    const QByteArray syntax = read(stem + ".YPJ");
    EXPECT_TRUE(syntax.contains(data)) << syntax.toStdString();
    EXPECT_FALSE(syntax.contains("CONST")) << syntax.toStdString();
    run("command 9043\n");
    const std::string report = read(stem + ".OUT").toStdString();
    EXPECT_EQ(report.find("more than"), std::string::npos) << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Degrees of Freedom\s*=\s*(\d+))"))) << report;
    EXPECT_EQ(m[1].str(), "13");
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Minimum Fit Function Chi-Square\s*=\s*([0-9.]+))")))
        << report;
    EXPECT_NEAR(std::stod(m[1].str()), 16.232, 0.006);

    auto* diagram = document<korpath::CPathDoc>("Path Diagram");
    ASSERT_NE(diagram, nullptr);
    int seen = 0;
    for (const korpath::CPathObj* o : diagram->m_objects) {
      if (!o->IsVariable()) continue;
      const auto* v = static_cast<const korpath::CPathRect*>(o);
      const korpath::VARSTRUCT& r =
          v->IsLatent() ? diagram->model()->m_latent[v->m_nIndex] : diagram->model()->m_observed[v->m_nIndex];
      const QString n = QString::fromLatin1(r.szName, static_cast<int>(strnlen(r.szName, sizeof r.szName))).trimmed();
      ASSERT_TRUE(drawn.count(n)) << n.toStdString();
      EXPECT_EQ(Centre(o).toStdString(), drawn.at(n).toStdString()) << n.toStdString();
      ++seen;
    }
    EXPECT_EQ(seen, 9);
  }
  std::function<void(const QString&)> runner_ = [this](const QString& s) { run(s); };
};

// Names added by list one by one, raw data from the external ASCII file att.dat (7 columns);
// then the diagram renamed with its name in capitals.
TEST_F(TwoFactors, DrawnDiagramNamesOnlyTheUsersVariablesAndKeepsItsDrawing) {
  write("att.dat", fixture("attitude/att.dat"));
  qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
  QString script = NewDiagram(path("att.pth"));
  for (const char* n : kNames) script += QString("dialog 136\npress 36093\ndialog 429\ncheck 338 1\nset 342 %1\npress 1\n").arg(n);
  script += "dialog 136\npress 36094\ndialog 139\nset 318 Sat\npress 1\n"
            "dialog 136\npress 36094\ndialog 139\nset 318 Adv\npress 1\n"
            "dialog 136\npress 100\ndialog 142\nselect 113 Raw Data\nselect 116 External ASCII Data\n"
            "set 306 att.dat\nset 341 30\npress 1\ncommand 36082\n";
  run(script);
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_EQ(diagram->model()->m_nObserved, 7);
  const std::map<QString, QString> drawn = DrawTwoFactors(runner_);
  RunAndCheck("att", "Observed Variables\nrating complain privileg learning raises critical advance", drawn);

  // the diagram renamed ATT.PTH beside att.YPJ: a run of the syntax finds it and the model's
  // files, and writes no second set of them
  run("open " + path("att.pth") + "\ncommand 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  ASSERT_TRUE(QFile::rename(path("att.pth"), path("ATT.PTH")));
  out.str("");
  run("open " + path("att.YPJ") + "\ncommand 9043\n");
  EXPECT_EQ(out.str().find("message:"), std::string::npos) << out.str();
  for (const char* other : {"ATT.PJF", "ATT.MSF", "ATT.DSF", "att.pth"}) EXPECT_FALSE(QFile::exists(path(other))) << other;
  auto* renamed = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(QFileInfo(renamed->GetPathName()).fileName(), "ATT.PTH");
  const std::vector<unsigned char> stored = renamed->Store();
  EXPECT_EQ(read("ATT.PTH"), QByteArray(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size())));
  // closed and opened again, and run from the diagram itself
  run("open " + path("ATT.PTH") + "\ncommand 57602\nopen " + path("ATT.PTH") + "\n");
  renamed = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(std::count_if(renamed->m_objects.begin(), renamed->m_objects.end(),
                          [](const korpath::CPathObj* o) { return o->IsVariable(); }),
            9);
  EXPECT_EQ(out.str().find("message:"), std::string::npos) << out.str();
  for (const char* other : {"ATT.PJF", "ATT.MSF", "ATT.DSF"}) EXPECT_FALSE(QFile::exists(path(other))) << other;
}

// The names read from a GVD file whose path is longer than the model's file-name field: from
// another folder it is refused with a message naming the limit; beside the diagram it is kept
// whole, named relative to the diagram's folder.  Run (F5) is at hand without the Data page.
TEST_F(TwoFactors, NamesReadFromAGvdFileAtALongPath) {
  engines::GvdFile gvd;
  for (const char* n : kNames) {
    gvd.vars.emplace_back();
    gvd.vars.back().name = n;
  }
  for (const QByteArray& line : fixture("attitude/att.dat").split('\n'))
    for (const QByteArray& x : line.simplified().split(' '))
      if (!x.isEmpty()) gvd.data.push_back(x.toDouble());
  ASSERT_EQ(gvd.data.size(), 7u * 30u);
  const QString folder = path("a folder whose name makes the path of the data file longer than the field");
  const QString other = path("another folder whose name makes the path of the data file longer than the field");
  for (const QString& f : {folder, other}) {
    ASSERT_TRUE(QDir().mkpath(f));
    ASSERT_TRUE(korutils::WriteGvdFile((f + "/attitude.gvd").toStdString(), gvd));
  }
  ASSERT_GT((folder + "/attitude.gvd").size(), 64);
  qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
  const QString readNames = "dialog 136\npress 36093\ndialog 429\ncheck 335 1\nselect 336 GALVIR System File\n"
                            "set 342 %1/attitude.gvd\npress 1\n";
  run(NewDiagram(folder + "/att.pth") + readNames.arg(other) + "message ok\ndialog 136\npress 1\ncommand 36082\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_TRUE(QString::fromStdString(out.str()).contains("characters; a model keeps file names of at most 63"))
      << out.str();
  EXPECT_EQ(diagram->model()->m_nObserved, 0);
  EXPECT_EQ(diagram->model()->m_groups[0].szDataFile[0], '\0');

  run(readNames.arg(folder) +
      "dialog 136\npress 36094\ndialog 139\nset 318 Sat\npress 1\n"
      "dialog 136\npress 36094\ndialog 139\nset 318 Adv\npress 1\ndialog 136\npress 1\ncommand 36082\n");
  EXPECT_EQ(diagram->model()->m_nObserved, 7);
  EXPECT_STREQ(diagram->model()->m_groups[0].szDataFile, "attitude.gvd");
  RunAndCheck(QFileInfo(folder).fileName() + "/att", "\nRaw Data from file 'attitude.gvd'\n", DrawTwoFactors(runner_));
}

}  // namespace diagram_files_test
