/*
 * Shows the collection's totals in a modal-style dialog: have, missing and total counts, four
 * profile counters and three small bar charts painted by TChartPanel. ShowStatisticsWindow first
 * checks that at least one profile exists, then builds the window, shows it and deletes it. The
 * show event calls Fill, which runs ComputeStatistics once and copies the result into the labels
 * and charts. The filled flag keeps a later show from computing again, and the global Fchart
 * points to the window from the end of its constructor until its destructor.
 */
#include "views/Uchart.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "platform/db/AbsDatabase.h"

TFchart *Fchart = nullptr;

namespace {

// A full bar is 100 pixels high and ends just above the base line at 104, so its top is at y = 4,
// inside the 107 pixel panel and clear of the frame.
constexpr int ChartHeight = 107;
constexpr int BaseLine = 104;

// These four colours carry the meaning of the bars, so the counter icons and the charts must take
// them from here to stay in agreement.
const QColor Present(0, 160, 0);
const QColor Missing(204, 0, 0);
const QColor Partial(230, 140, 0);
const QColor Unscanned(128, 128, 128);

QLabel *Named(QWidget *parent, const char *name, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(align);
    return label;
}

// The minimum width keeps the boxes from shrinking to their text; in the row they stretch equally.
QLabel *CountBox(QWidget *parent, const char *name)
{
    auto *box = Named(parent, name, Qt::AlignCenter);
    box->setFrameShape(QFrame::Panel);
    box->setFrameShadow(QFrame::Sunken);
    box->setMinimumWidth(70);
    return box;
}

// The box's icon: a small bar of the class's colour, as in the profiles chart.
QLabel *CountIcon(QWidget *parent, const QColor &colour)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.fillRect(QRect(3, 2, 10, 12), colour);
    p.setPen(colour.darker(150));
    // drawRect with a one pixel pen covers one pixel more than the rectangle's size, so 9 by 11
    // outlines exactly the 10 by 12 fill.
    p.drawRect(QRect(3, 2, 9, 11));
    // The painter has to let go of the pixmap before the label takes it.
    p.end();
    auto *icon = new QLabel(parent);
    icon->setPixmap(picture);
    return icon;
}

// Used for the four profile counters; the set and ROM totals go through FormatCount instead.
QString Padded(qint64 n)
{
    return PadZeros(QString::number(n), 4);
}

} // namespace

// The number of colours fixes the number of bars. All heights start at 0, so a panel painted
// before SetHeights shows just its base line. Two bars need at least 2 * 49 + 8 = 106 pixels, four
// bars 204.
TChartPanel::TChartPanel(const QList<QColor> &barColours, QWidget *parent)
    : QFrame(parent), colours(barColours), heights(barColours.size(), 0)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setFixedHeight(ChartHeight);
    setMinimumWidth(int(colours.size()) * LabelWidth + 8);
}

// The list may be shorter or longer than the colours, because painting stops at the end of the
// shorter one. update() only queues the repaint.
void TChartPanel::SetHeights(const QList<int> &values)
{
    heights = values;
    update();
}

// The panel is cut into equal slots and the bar is centred in its slot. At width 106 with two
// colours a slot is 53 wide, so bar 1 starts at 53 + (53 - 35) / 2 = 62. The lower bound of 1
// avoids a division by zero for a panel without colours.
int TChartPanel::BarLeft(int i) const
{
    const int n = int(colours.size());
    const int slot = width() / std::max(1, n);
    return slot * i + (slot - BarWidth) / 2;
}

void TChartPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(QColor(160, 160, 160));
    p.drawLine(2, BaseLine, width() - 3, BaseLine);
    for (int i = 0; i < colours.size() && i < heights.size(); ++i) {
        // Heights are pixels, not raw counts; anything outside 0..100 is cut so that a bar can't
        // leave the panel.
        const int h = std::clamp(heights[i], 0, 100);
        // An empty bar is skipped altogether, otherwise its outline would still leave a mark at
        // the base line.
        if (h == 0)
            continue;
        const QRect bar(BarLeft(i), BaseLine - h, BarWidth, h);
        QLinearGradient shade(bar.topLeft(), bar.topRight());
        shade.setColorAt(0, colours[i].lighter(140));
        shade.setColorAt(1, colours[i].darker(120));
        p.fillRect(bar, shade);
        p.setPen(colours[i].darker(150));
        // The outline is shrunk by one pixel because the pen would otherwise draw past the right
        // and bottom edges of the fill.
        p.drawRect(bar.adjusted(0, 0, -1, -1));
    }
}

TFchart::TFchart(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fchart"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);

    Label1 = NewHeadingLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);

    Label2 = Named(this, "Label2");
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    layout->addWidget(Label2);
    auto *counters = new QGridLayout;
    Label3 = Named(this, "Label3");
    Label6 = Named(this, "Label6", Qt::AlignCenter);
    Label8 = Named(this, "Label8", Qt::AlignRight | Qt::AlignVCenter);
    Label4 = Named(this, "Label4");
    Label7 = Named(this, "Label7", Qt::AlignCenter);
    Label9 = Named(this, "Label9", Qt::AlignRight | Qt::AlignVCenter);
    // Row 0 is for sets and row 1 for ROMs; the columns hold present, missing and total, as Fill
    // writes them.
    counters->addWidget(Label3, 0, 0);
    counters->addWidget(Label6, 0, 1);
    counters->addWidget(Label8, 0, 2);
    counters->addWidget(Label4, 1, 0);
    counters->addWidget(Label7, 1, 1);
    counters->addWidget(Label9, 1, 2);
    for (int c = 0; c < 3; ++c)
        counters->setColumnStretch(c, 1);
    layout->addLayout(counters);

    auto *boxes = new QHBoxLayout;
    Panel5 = CountBox(this, "Panel5");
    Panel6 = CountBox(this, "Panel6");
    Panel8 = CountBox(this, "Panel8");
    Panel12 = CountBox(this, "Panel12");
    // Colours and boxes are paired by index: complete, partial, empty, never scanned. Panel4's
    // bars use the same order, so a change here must be made there too.
    const QColor boxColours[] = {Present, Partial, Missing, Unscanned};
    QLabel *const boxList[] = {Panel5, Panel6, Panel8, Panel12};
    for (int i = 0; i < 4; ++i) {
        boxes->addWidget(CountIcon(this, boxColours[i]));
        boxes->addWidget(boxList[i], 1);
    }
    layout->addLayout(boxes);

    Label20 = Named(this, "Label20");
    Label20->setFont(bold);
    layout->addWidget(Label20);
    auto *charts = new QGridLayout;
    Label10 = Named(this, "Label10", Qt::AlignCenter);
    Label11 = Named(this, "Label11", Qt::AlignCenter);
    Label5 = Named(this, "Label5", Qt::AlignCenter);
    Panel3 = new TChartPanel({Present, Missing}, this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel2 = new TChartPanel({Present, Missing}, this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel4 = new TChartPanel({Present, Partial, Missing, Unscanned}, this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Label12 = Named(this, "Label12", Qt::AlignCenter);
    Label13 = Named(this, "Label13", Qt::AlignCenter);
    Label14 = Named(this, "Label14", Qt::AlignCenter);
    Label15 = Named(this, "Label15", Qt::AlignCenter);
    Label16 = Named(this, "Label16", Qt::AlignCenter);
    Label17 = Named(this, "Label17", Qt::AlignCenter);
    Label18 = Named(this, "Label18", Qt::AlignCenter);
    Label19 = Named(this, "Label19", Qt::AlignCenter);
    // Each chart goes with the labels under its bars, one label per colour and in bar order. Fill
    // relies on this order when it hands out the texts.
    const QList<QPair<TChartPanel *, QList<QLabel *>>> groups{{Panel3, {Label12, Label13}},
                                                               {Panel2, {Label14, Label15}},
                                                               {Panel4, {Label16, Label17, Label18, Label19}}};
    const QList<QLabel *> captions{Label10, Label11, Label5};
    for (int g = 0; g < 3; ++g) {
        charts->addWidget(captions[g], 0, g);
        charts->addWidget(groups[g].first, 1, g);
        auto *row = new QHBoxLayout;
        // Without spacing the equally stretched labels divide the width as BarLeft divides the
        // panel, which keeps each label under its bar.
        row->setSpacing(0);
        for (QLabel *l : groups[g].second)
            row->addWidget(l, 1);
        charts->addLayout(row, 2, g);
        // Columns share the width by bar count, 2 : 2 : 4, so the slots are about equally wide in
        // all three charts.
        charts->setColumnStretch(g, int(groups[g].second.size()));
    }
    layout->addLayout(charts);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 420);

    TFmain::PrepareForm(this);
    SetCaptions();
    Fchart = this;
}

// The pointer is cleared only if it still means this window, so a newer window's entry survives
// the deletion of an older one.
TFchart::~TFchart()
{
    if (Fchart == this)
        Fchart = nullptr;
}

void TFchart::SetCaptions()
{
    setWindowTitle(GetLangText(8));
    Label1->setText(GetLangText(124));
    Label2->setText(GetLangText(127));
    Label20->setText(GetLangText(135));
    Label10->setText(GetLangText(132));
    Label11->setText(GetLangText(133));
    Label5->setText(GetLangText(134));
    BitBtn1->setText(GetLangText(80));
}

void TFchart::Fill(AbsDatabase &db)
{
    try {
        stats = ComputeStatistics(db);
    } catch (const std::exception &) {
        // After a failure the window shows a default TStatistics rather than half-computed values,
        // and the error goes no further.
        stats = TStatistics{};
    }
    // Set after a failure as well, so showing the window again doesn't repeat the query.
    filled = true;
    const QString sep = QStringLiteral(" : ");
    Label3->setText(GetLangText(13) + sep + FormatCount(stats.haveSets));
    Label4->setText(GetLangText(14) + sep + FormatCount(stats.haveRoms));
    Label8->setText(GetLangText(125) + sep + FormatCount(stats.totalSets));
    Label9->setText(GetLangText(126) + sep + FormatCount(stats.totalRoms));
    // Missing counts aren't delivered by the statistics; they are the total less what is present.
    Label6->setText(GetLangText(130) + sep + FormatCount(stats.totalSets - stats.haveSets));
    Label7->setText(GetLangText(129) + sep + FormatCount(stats.totalRoms - stats.haveRoms));

    Panel5->setText(Padded(stats.complete));
    Panel6->setText(Padded(stats.partial));
    Panel8->setText(Padded(stats.empty));
    Panel12->setText(Padded(stats.neverScanned));

    Panel3->SetHeights({stats.setBars[0].height, stats.setBars[1].height});
    Label12->setText(stats.setBars[0].label);
    Label13->setText(stats.setBars[1].label);
    Panel2->SetHeights({stats.romBars[0].height, stats.romBars[1].height});
    Label14->setText(stats.romBars[0].label);
    Label15->setText(stats.romBars[1].label);
    QList<int> heights;
    const QList<QLabel *> labels{Label16, Label17, Label18, Label19};
    for (int i = 0; i < 4; ++i) {
        heights << stats.profileBars[i].height;
        labels[i]->setText(stats.profileBars[i].label);
    }
    Panel4->SetHeights(heights);
}

// A window already filled by a direct call to Fill keeps those values. Without a connected
// database the labels stay unfilled and a later show tries again.
void TFchart::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    if (!filled && DataModule1 && DataModule1->DBDatabase.connected())
        Fill(DataModule1->DBDatabase);
}

void TFchart::keyPressEvent(QKeyEvent *event)
{
    // Escape takes the same way as the window's close button; QDialog turns a close into reject(),
    // which ends in done().
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

// accept() and reject() both end here, so this one place undoes the registration made by showEvent
// however the dialog is left.
void TFchart::done(int result)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

// A missing connection, a failed query and an empty Profiles table all leave the count at 0 and
// give the same warning.
void ShowStatisticsWindow()
{
    qint64 profiles = 0;
    if (DataModule1 && DataModule1->DBDatabase.connected()) {
        try {
            profiles = DataModule1->DBDatabase.queryValue(QStringLiteral("SELECT COUNT(ID) FROM Profiles")).toLongLong();
        } catch (const std::exception &) {
            profiles = 0;
        }
    }
    if (profiles == 0) {
        ShowWarningMessage(GetLangText(128));
        return;
    }
    // Pending events, such as repaints, are handled before the window is built and its statistics
    // are computed.
    QCoreApplication::processEvents();
    auto *window = new TFchart(Fmain);
    ShowFormOverOwner(window, true);
    // The window is deleted as soon as the call returns, so nothing may keep a pointer to it; the
    // destructor resets Fchart.
    delete window;
}
