#pragma once
// The statistics window: totals of sets and ROMs present and missing over every profile, the
// number of complete, partial, empty and never scanned profiles, and three bar charts drawn with
// QPainter. Everything is computed once, when the window is shown.
#include <QDialog>
#include <QFrame>
#include <QList>

#include "views/StatisticsData.h"

class AbsDatabase;
class QLabel;
class QPushButton;

// One chart: bars of 35 pixels side by side on a common base line, each 0..100 pixels high.
class TChartPanel : public QFrame
{
    Q_OBJECT
public:
    explicit TChartPanel(const QList<QColor> &colours, QWidget *parent = nullptr);
    void SetHeights(const QList<int> &heights);
    const QList<int> &Heights() const { return heights; }
    static constexpr int BarWidth = 35;
    static constexpr int LabelWidth = 49;
    // Left edge of bar i inside the panel.
    int BarLeft(int i) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QColor> colours;
    QList<int> heights;
};

class TFchart : public QDialog
{
    Q_OBJECT
public:
    explicit TFchart(QWidget *owner = nullptr);
    ~TFchart() override;

    // Computes and fills everything from the main database (the show event does it with the
    // program's main database; tests call it with their own).
    void Fill(AbsDatabase &db);
    const TStatistics &Values() const { return stats; }

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label20 = nullptr;
    QLabel *Label3 = nullptr, *Label4 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr,
           *Label9 = nullptr;
    QLabel *Panel5 = nullptr, *Panel6 = nullptr, *Panel8 = nullptr, *Panel12 = nullptr;
    QLabel *Label10 = nullptr, *Label11 = nullptr, *Label5 = nullptr;
    TChartPanel *Panel3 = nullptr, *Panel2 = nullptr, *Panel4 = nullptr;
    QLabel *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr, *Label16 = nullptr,
           *Label17 = nullptr, *Label18 = nullptr, *Label19 = nullptr;
    QPushButton *BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void SetCaptions();
    TStatistics stats;
    bool filled = false;
};

extern TFchart *Fchart;

// The main window's statistics page: a warning when there is no profile, else the window.
void ShowStatisticsWindow();
