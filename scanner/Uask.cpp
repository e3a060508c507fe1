/*
 * Lets the user settle in advance, row by row, whether a run asks, takes yes to all or takes no to
 * all. A row's decision lives in its three check boxes, of which one is ticked; RowColumn reads
 * it, and RowRunAnswer and RowStoredValue turn it into the run's answer or the text to store.
 * FormShow renews the labels at each showing, clears the confirmed flag and, for a batch, loads
 * the stored decisions. The pictures are drawn in code, and SetAfterRunButton puts one on a button
 * of the scan window.
 */
#include "scanner/Uask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "scanner/ScanRunState.h"
#include "scanner/Uscan.h"

// The position is the row number: row 0 is dkFixFiles, row 6 dkCheckChd. kRowTexts and the stored
// decisions go by the same number, so a new order here must be matched there.
const std::array<int, TFask::RowCount> TFask::RowKinds = {dkFixFiles,  dkDeleteUnneeded, dkFixCase, dkFixExtension,
                                                          dkBadDump,   dkDuplicate,      dkCheckChd};

namespace {

const int kRowTexts[TFask::RowCount] = {437, 438, 439, 440, 441, 442, 443};

// A small picture drawn here: a coloured disc with a mark.
QIcon DrawMark(const QColor &colour, const std::function<void(QPainter &)> &mark)
{
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(1, 1, 18, 18);
    // Pen and brush are set before the mark is called, so it only has to draw, in coordinates from
    // 0 to 20. A mark that wants a filled shape sets its own brush.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    mark(p);
    return QIcon(picture);
}

} // namespace

// Row 3 gives "FIX3" here and "fix3" from DefaultKey; the two differ only in case.
QString TFask::RowField(int row)
{
    return QStringLiteral("FIX%1").arg(row);
}

QString TFask::DefaultKey(int row)
{
    return QStringLiteral("fix%1").arg(row);
}

// Builds the widgets without their texts, which FormShow sets. The scan window may be null;
// SetAfterRunButton tests for that.
TFask::TFask(TFscan *scanWindow, QWidget *parent) : QDialog(parent), scan(scanWindow)
{
    setObjectName(QStringLiteral("Fask"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont heading = Label1->font();
    heading.setBold(true);
    Label1->setFont(heading);
    layout->addWidget(Label1);

    auto *grid = new QGridLayout;
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    grid->addWidget(Label2, 0, 0);
    SpeedButton4 = new QToolButton(this);
    SpeedButton5 = new QToolButton(this);
    SpeedButton6 = new QToolButton(this);
    QToolButton *columns[3] = {SpeedButton4, SpeedButton5, SpeedButton6};
    for (int c = 0; c < 3; ++c) {
        columns[c]->setObjectName(QStringLiteral("SpeedButton%1").arg(4 + c));
        columns[c]->setMinimumWidth(90);
        grid->addWidget(columns[c], 0, 1 + c, Qt::AlignCenter);
        // The column is captured by value: the loop variable is gone by the time a button is
        // clicked.
        connect(columns[c], &QToolButton::clicked, this, [this, c] { SetAllDecisions(c); });
    }
    for (int row = 0; row < RowCount; ++row) {
        // Each row's boxes share a panel: a click clears the other boxes of its panel.
        auto *panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(row + 2));
        RowPanels[size_t(row)] = panel;
        auto *rowLayout = new QHBoxLayout(panel);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        RowLabels[size_t(row)] = new QLabel(this);
        RowLabels[size_t(row)]->setObjectName(QStringLiteral("RowLabel%1").arg(row));
        grid->addWidget(RowLabels[size_t(row)], row + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto *box = new QCheckBox(panel);
            // Numbered from 1 across the rows: row 2, column 1 is CheckBox8.
            box->setObjectName(QStringLiteral("CheckBox%1").arg(row * 3 + c + 1));
            box->setProperty("tag", c);
            rowLayout->addWidget(box, 1, Qt::AlignCenter);
            Boxes[size_t(row)][size_t(c)] = box;
            // clicked is sent for the user's clicks but not for setChecked, so SetAllDecisions and
            // SetRowColumn do not set off CheckBoxClick.
            connect(box, &QCheckBox::clicked, this, [this, box] { CheckBoxClick(box); });
        }
        grid->addWidget(panel, row + 1, 1, 1, 3);
    }
    layout->addLayout(grid);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    layout->addWidget(ComboBox1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // Set before accept closes the dialog, so the flag is right once the dialog is gone.
        // Rejecting leaves it at the false FormShow gave it.
        confirmed = true;
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    TFmain::PrepareForm(this);
    // Gives each row its one ticked box from the start, in the column that means ask.
    SetAllDecisions(0);
}

TFask::~TFask() = default;

// The column must be 0 to 2. Any other value would clear every box, which RowColumn then reads as
// 0.
void TFask::SetAllDecisions(int column)
{
    for (auto &row : Boxes)
        for (int c = 0; c < 3; ++c)
            row[size_t(c)]->setChecked(c == column);
}

int TFask::RowColumn(int row) const
{
    for (int c = 0; c < 3; ++c)
        if (Boxes[size_t(row)][size_t(c)]->isChecked())
            return c;
    return 0;
}

void TFask::SetRowColumn(int row, int column)
{
    for (int c = 0; c < 3; ++c)
        Boxes[size_t(row)][size_t(c)]->setChecked(c == column);
}

QString TFask::RowStoredValue(int row) const
{
    return QString::number(RowColumn(row));
}

// Column 1 is yes to all and column 2 no to all; column 0, also reported for a row with no tick,
// asks.
int TFask::RowRunAnswer(int row) const
{
    switch (RowColumn(row)) {
    case 1:
        return daYesToAll;
    case 2:
        return daNoToAll;
    default:
        return daAsk;
    }
}

// Reverses RowStoredValue. Text other than "1" or "2", an empty string included, counts as 0, so
// an unknown value never answers for the user.
int TFask::ColumnOfStored(const QString &value)
{
    if (value == QLatin1String("1"))
        return 1;
    if (value == QLatin1String("2"))
        return 2;
    return 0;
}

// The box has already changed when this runs. The others in its panel, and so in its row only, are
// cleared; if the click had unticked the box itself, it is ticked again, because a row must not
// end up without a decision.
void TFask::CheckBoxClick(QCheckBox *box)
{
    if (inClick)
        return;
    inClick = true;
    for (auto *other : box->parentWidget()->findChildren<QCheckBox *>())
        if (other != box)
            other->setChecked(false);
    if (!box->isChecked())
        box->setChecked(true);
    inClick = false;
}

QIcon TFask::DecisionPicture(int which) const
{
    switch (which) {
    case 1: // all yes to all
        return DrawMark(QColor(0x2e, 0x8b, 0x3d), [](QPainter &p) {
            p.drawPolyline(QPolygonF({QPointF(5.5, 10.5), QPointF(8.5, 13.5), QPointF(14.5, 6.5)}));
        });
    case 2: // all no to all
        return DrawMark(QColor(0xc0, 0x39, 0x2b), [](QPainter &p) {
            p.drawLine(QPointF(6, 6), QPointF(14, 14));
            p.drawLine(QPointF(14, 6), QPointF(6, 14));
        });
    case 3: // custom
        return DrawMark(QColor(0xd3, 0x8b, 0x10), [](QPainter &p) {
            // A point takes the size and shape of the pen, here 2.2 wide with round caps, so three
            // dots appear.
            for (double x : {6.0, 10.0, 14.0})
                p.drawPoint(QPointF(x, 10));
        });
    default: // all ask
        return DrawMark(QColor(0x2a, 0x6f, 0xb5), [](QPainter &p) {
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(13);
            p.setFont(font);
            p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
        });
    }
}

QIcon TFask::AfterRunPicture(int action) const
{
    switch (action) {
    case 1: // hibernate: a crescent
        return DrawMark(QColor(0x3b, 0x4a, 0x8c), [](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            QPainterPath moon;
            moon.addEllipse(QRectF(5, 5, 10, 10));
            // The second disc lies 3 to the right and 2 higher; taking it away from the first
            // leaves a crescent open to the upper right.
            QPainterPath bite;
            bite.addEllipse(QRectF(8, 3, 10, 10));
            p.drawPath(moon.subtracted(bite));
        });
    case 2: // shut down: the power sign
        return DrawMark(QColor(0xb0, 0x2a, 0x2a), [](QPainter &p) {
            // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
            // From 120 degrees over 300 the arc ends at 60, leaving a gap of 60 degrees at the top
            // for the upright line.
            p.drawArc(QRectF(5, 5.5, 10, 10), 120 * 16, 300 * 16);
            p.drawLine(QPointF(10, 4), QPointF(10, 10));
        });
    default: // do nothing
        return DrawMark(QColor(0x80, 0x80, 0x80), [](QPainter &p) { p.drawLine(QPointF(6, 10), QPointF(14, 10)); });
    }
}

// An action outside 0 to 2 leaves the button's picture as it is but is still stored. Without a
// scan window nothing happens.
void TFask::SetAfterRunButton(int action)
{
    if (!scan)
        return;
    if (action >= 0 && action <= 2 && scan->TntSpeedButton1)
        scan->TntSpeedButton1->setIcon(AfterRunPicture(action));
    scan->AfterRunAction = action;
}

void TFask::showEvent(QShowEvent *event)
{
    // Comes before the base class call, so texts and ticks are in place when the dialog appears.
    FormShow();
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    QDialog::showEvent(event);
}

void TFask::hideEvent(QHideEvent *event)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::hideEvent(event);
}

void TFask::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFask::FormShow()
{
    ComboBox1->setVisible(RebuildMode.load());
    confirmed = false;
    setWindowTitle(GetLangText(433));
    Label1->setText(GetLangText(434));
    SpeedButton4->setText(GetLangText(435));
    SpeedButton5->setText(GetLangText(83));
    SpeedButton6->setText(GetLangText(85));
    BitBtn1->setText(GetLangText(80));
    BitBtn2->setText(GetLangText(81));
    Label2->setText(GetLangText(436));
    for (int row = 0; row < RowCount; ++row)
        RowLabels[size_t(row)]->setText(GetLangText(kRowTexts[row]));
    // Stored decisions are loaded only for this mark; otherwise the ticks of the last showing
    // remain.
    if (batchMark == 1) {
        for (int row = 0; row < RowCount; ++row) {
            const int column = ColumnOfStored(DefDecisions[row]);
            if (column != 0)
                SetRowColumn(row, column);
        }
        // The entries must exist before an index is chosen, since the range test below uses their
        // count.
        if (ComboBox1->count() == 0)
            ComboBox1->addItems({GetLangText(553), GetLangText(554)});
        bool number = false;
        // Slot 7, after the rows' slots 0 to 6, holds the combo box index. Text that is no number
        // is replaced by "0"; a number out of range, such as 5 with two entries, shows the first
        // entry and leaves the stored text alone.
        const int index = DefDecisions[7].toInt(&number);
        if (!number) {
            DefDecisions[7] = QStringLiteral("0");
            ComboBox1->setCurrentIndex(0);
        } else {
            ComboBox1->setCurrentIndex(index >= 0 && index < ComboBox1->count() ? index : 0);
        }
    }
    // Filled once only, so the choice survives from one showing to the next.
    if (ComboBox1->count() == 0)
        ComboBox1->addItems({GetLangText(553), GetLangText(554)});
    if (ComboBox1->currentIndex() < 0)
        ComboBox1->setCurrentIndex(0);
    // Focus starts on the rejecting button, so pressing Space at once does not confirm.
    BitBtn2->setFocus();
}
