// The settings window: its pages and controls, showing the settings, the language texts and the
// small behaviours of its controls. Apply is in UsettingsApply.cpp.
#include "app/Usettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QAction>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextCursor>
#include <QSlider>
#include <QStandardItemModel>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/CommandRunner.h"
#include "app/ControlHelpers.h"
#include "app/DatSources.h"
#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "platform/SystemServices.h"

// Builds a dialog whose tree on the left picks one of eight stacked pages, linked by the page
// index stored in the tree node. The constructor creates the controls without texts or values.
// FormShow then runs each time the program shows the window: it copies the global settings into
// the controls, calls traductfsettings for the captions and fits the list of DAT groups. Edits
// stay in the controls until BitBtn2Click runs, and closing by BitBtn3 drops them. The flag
// filling is on while FormShow works. Controls are found by object name when texts are set, so
// those names must match the text tables.
TFsettings *Fsettings = nullptr;
// When set, BrowseFolder calls this with the title and the start folder instead of opening Qt's
// folder dialog. An empty result counts as a cancelled choice.
std::function<QString(const QString &, const QString &)> TFsettings::ChooseFolderHook;

namespace {

// Text numbers of the tree nodes, in page order. This table, pageIcons and the constructor's
// builders share one index, so a page added or moved in one must change in the others too.
const int pageTexts[8] = {119, 120, 6, 314, 121, 489, 122, 386};
const char *const pageIcons[8] = {"preferences-system", "folder", "software-update-available", "system-users",
                                  "preferences-other", "applications-engineering", "help-about", "emblem-favorite"};
// Indexed by the button's number, so SpeedButton2 gets "%n" and SpeedButton12 gets "%c". The two
// empty entries fill the unused numbers 0 and 1.
const char *const placeholders[13] = {"", "", "%n", "%p", "%s", "%u", "%e", "%a", "%o", "%g", "%i", "%m", "%c"};
const char *const formatIcons[4] = {"folder", "package-x-generic", "package-x-generic", "package-x-generic"};
// The index is the item that CompressionItemOfCode returns, so the order must not change. Item 0
// is blank here because traductfsettings gives it a translated text.
const char *const formatNames[4] = {"", "Zip", "Rar", "7z"};

// The language item's sort text: the language's name, a double quote and its number.
QString LanguageItemText(int number)
{
    // The numbers start at 0 while LanguageName is asked for number + 1. The number at the end
    // also gives two equal names different sort texts.
    return LanguageName(number + 1) + QLatin1Char('"') + QString::number(number);
}

QToolButton *BrowseButton(QWidget *parent, const char *name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
    button->setAutoRaise(true);
    return button;
}

// Without a maxLength the field gets 32767 characters, which is QLineEdit's own default.
QLineEdit *Field(QWidget *parent, const char *name, int maxLength = 32767)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

QCheckBox *Check(QWidget *parent, const char *name)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QComboBox *Combo(QWidget *parent, const char *name)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QSlider *Slider(QWidget *parent, const char *name)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    // A level is one decimal digit, the units of a compression code, hence 0 to 9.
    slider->setRange(0, 9);
    slider->setTickPosition(QSlider::TicksBelow);
    // Qt's default page step of 10 would jump across the whole range with one click beside the
    // handle.
    slider->setPageStep(1);
    return slider;
}

// The items are the texts "1" to "10", which SelectItemByText looks up again by text.
QComboBox *SlotBox(QWidget *parent, const char *name)
{
    QComboBox *box = Combo(parent, name);
    for (int i = 1; i <= 10; ++i)
        box->addItem(QString::number(i));
    return box;
}

void SelectItemByText(QComboBox *box, int number)
{
    // A number without an item makes findText return -1, which leaves the box with nothing
    // selected. The match is exact, so 1 does not find "10".
    box->setCurrentIndex(box->findText(QString::number(number)));
}

// The donation picture: a heart, drawn here.
QPixmap DonatePicture()
{
    QPixmap picture(160, 140);
    // A new pixmap has undefined contents, so it must be filled before anything is drawn on it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath heart;
    // The outline starts and ends at the lower tip (80, 130), which closes the shape. The two
    // curves on the right mirror the two on the left around x = 80: 30 becomes 130 and 55 becomes
    // 105.
    heart.moveTo(80, 130);
    heart.cubicTo(10, 80, 0, 40, 30, 20);
    heart.cubicTo(55, 5, 75, 20, 80, 40);
    heart.cubicTo(85, 20, 105, 5, 130, 20);
    heart.cubicTo(160, 40, 150, 80, 80, 130);
    painter.setPen(QPen(QColor(150, 20, 40), 3));
    painter.setBrush(QColor(214, 40, 70));
    painter.drawPath(heart);
    return picture;
}

} // namespace

// Splits a compression code into its tens, the item of a compression box, and its units, the
// level: 27 gives item 2 and level 7. A code outside 10 to 39 gives item 0 and leaves level as the
// caller set it, so the caller must give it a value first.
int CompressionItemOfCode(int code, int &level)
{
    if (code < 10 || code > 39)
        return 0;
    level = code % 10;
    return code / 10;
}

// The label starts empty. Its object name is how traductfsettings finds it later to set the text.
QLabel *TFsettings::NewLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The pages are built before the signals are connected, and the values follow in FormShow, so a
// window that was never shown holds no settings yet.
TFsettings::TFsettings(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fsettings"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this);
    layout->addWidget(Label1);

    auto *middle = new QHBoxLayout;
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setFixedWidth(150);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Member pointers in page order. The position here decides the page's index in PageControl1,
    // and FormShow relies on the Updater page being number 2.
    void (TFsettings::*builders[8])(QWidget *) = {
        &TFsettings::BuildGeneralPage,  &TFsettings::BuildDirectoriesPage, &TFsettings::BuildUpdaterPage,
        &TFsettings::BuildCommunityPage, &TFsettings::BuildMiscPage,       &TFsettings::BuildAdvancedPage,
        &TFsettings::BuildInformationPage, &TFsettings::BuildDonatePage};
    for (int i = 0; i < 8; ++i) {
        auto *node = new QTreeWidgetItem(TreeView1);
        node->setData(0, Qt::UserRole, i); // the node's image index selects its page
        node->setIcon(0, QIcon::fromTheme(QString::fromLatin1(pageIcons[i])));
        auto *page = new QWidget(PageControl1);
        page->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
        (this->*builders[i])(page);
        // Pages are appended in loop order, so page i lands at index i, the number stored in its
        // node.
        PageControl1->addWidget(page);
    }
    middle->addWidget(TreeView1);
    middle->addWidget(PageControl1, 1);
    layout->addLayout(middle, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok-apply")), QString(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn3 = new QPushButton(QIcon::fromTheme(QStringLiteral("window-close")), QString(), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    for (QPushButton *button : {BitBtn1, BitBtn2, BitBtn3}) {
        // Push buttons in a dialog are auto-default in Qt, so Enter in a text field could press
        // one of them. Turning this off keeps Enter from applying or closing.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    resize(720, 470);

    connect(BitBtn1, &QPushButton::clicked, this, &TFsettings::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFsettings::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFsettings::BitBtn3Click);
    // The node is null when the tree loses its current item, and then the page stays as it is.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *node) {
        if (node)
            TreeView1Change(node->data(0, Qt::UserRole).toInt());
    });
    // A right click selects the node under the pointer, as a left click does. itemAt gives null
    // beside the nodes, and the selection is then kept.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (QTreeWidgetItem *node = TreeView1->itemAt(at))
            TreeView1->setCurrentItem(node);
    });

    TFmain::PrepareForm(this);
    TreeView1->setHeaderHidden(true); // the common set-up shows list headers; the page tree has none
    Fsettings = this;
}

TFsettings::~TFsettings()
{
    // The pointer is cleared only if it still means this window. Destroying an older one must not
    // wipe the pointer to a window built later.
    if (Fsettings == this)
        Fsettings = nullptr;
}

// The one text for a missing home page, used for tool tips, the placeholder, the credits and the
// message on clicking the donation picture.
QString NoHomePageText()
{
    return GetLangText(txNoHomePage);
}

void TFsettings::BuildGeneralPage(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    TntComboBox1 = Combo(page, "TntComboBox1");
    ComboBox2 = Combo(page, "ComboBox2");
    // Three blank items, so that an index can be selected before the texts exist. FormShow picks 0
    // when High1 is checked, 2 when Low1 is and 1 otherwise; traductfsettings names them.
    for (int i = 0; i < 3; ++i)
        ComboBox2->addItem(QString());
    grid->addWidget(NewLabel(page, "Label191"), 0, 0);
    grid->addWidget(TntComboBox1, 0, 1);
    grid->addWidget(NewLabel(page, "Label45"), 1, 0);
    grid->addWidget(ComboBox2, 1, 1);
    CheckBox4 = Check(page, "CheckBox4");
    CheckBox10 = Check(page, "CheckBox10");
    CheckBox5 = Check(page, "CheckBox5");
    CheckBox9 = Check(page, "CheckBox9");
    int row = 2;
    for (QCheckBox *box : {CheckBox4, CheckBox10, CheckBox5, CheckBox9})
        grid->addWidget(box, row++, 0, 1, 3);
    // Two digits at most, so the field holds 0 to 99. FormShow fills it with Timeout divided by
    // 1000: 5000 is shown as 5.
    Edit4 = Field(page, "Edit4", 2);
    Edit4->setMaximumWidth(50);
    InstallDigitsOnly(Edit4);
    grid->addWidget(NewLabel(page, "Label492"), row, 0);
    grid->addWidget(Edit4, row++, 1, Qt::AlignLeft);
    TntButton1 = new QPushButton(page);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    // Mapped network drives are seen by every program of the user here: nothing to fix.
    TntButton1->setVisible(false);
    grid->addWidget(TntButton1, row++, 0, 1, 3);
    // The empty row after the last control takes the spare height, so the controls stay together
    // at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    connect(TntButton1, &QPushButton::clicked, this, [this] {
        TntButton1->setEnabled(false);
        EnableLinkedConnections();
        ShowInfoMessage(GetLangText(595));
    });
}

void TFsettings::BuildDirectoriesPage(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    Edit1 = Field(page, "Edit1");
    // The folder fields are read-only, so a user changes them through BrowseFolder, which keeps
    // the closing slash in place.
    Edit1->setReadOnly(true);
    SpeedButton1 = BrowseButton(page, "SpeedButton1");
    Edit5 = Field(page, "Edit5");
    Edit5->setReadOnly(true);
    SpeedButton16 = BrowseButton(page, "SpeedButton16");
    QLabel *backupLabel = NewLabel(page, "Label187");
    QLabel *tempLabel = NewLabel(page, "Label189");
    grid->addWidget(backupLabel, 0, 0, 1, 3);
    grid->addWidget(Edit1, 1, 0, 1, 2);
    grid->addWidget(SpeedButton1, 1, 2);
    grid->addWidget(tempLabel, 2, 0, 1, 3);
    grid->addWidget(Edit5, 3, 0, 1, 2);
    grid->addWidget(SpeedButton16, 3, 2);
    // The label itself is passed, not its text, which is still empty here. Its caption is read at
    // the click and so has the language then shown.
    connect(SpeedButton1, &QToolButton::clicked, this, [this, backupLabel] { BrowseFolder(Edit1, backupLabel); });
    connect(SpeedButton16, &QToolButton::clicked, this, [this, tempLabel] { BrowseFolder(Edit5, tempLabel); });

    auto *group = new QGroupBox(page);
    group->setObjectName(QStringLiteral("GroupBox188"));
    auto *inner = new QGridLayout(group);
    TntComboBox2 = Combo(group, "TntComboBox2");
    TntComboBox3 = Combo(group, "TntComboBox3");
    TntComboBox4 = Combo(group, "TntComboBox4");
    TrackBar1 = Slider(group, "TrackBar1");
    TrackBar2 = Slider(group, "TrackBar2");
    TrackBar3 = Slider(group, "TrackBar3");
    // The three arrays run in parallel: row i holds one label, one format box and its level
    // slider. FormShow pairs them with the compression codes in the same order.
    QComboBox *boxes[3] = {TntComboBox2, TntComboBox3, TntComboBox4};
    QSlider *sliders[3] = {TrackBar1, TrackBar2, TrackBar3};
    const char *labels[3] = {"Label160", "Label161", "Label162"};
    for (int i = 0; i < 3; ++i) {
        FillCompressionBox(boxes[i]);
        inner->addWidget(NewLabel(group, labels[i]), i, 0);
        inner->addWidget(boxes[i], i, 1);
        inner->addWidget(sliders[i], i, 2);
        QSlider *slider = sliders[i];
        QComboBox *box = boxes[i];
        // A level matters just for the formats 1 to 3, so item 0 or no selection turns the slider
        // off. The connection is made after the box is filled, so filling it does not trigger
        // this.
        connect(box, &QComboBox::currentIndexChanged, slider, [slider, box] {
            slider->setEnabled(box->currentIndex() >= 1 && box->currentIndex() <= 3);
        });
    }
    inner->setColumnStretch(2, 1);
    grid->addWidget(group, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(0, 1);
}

void TFsettings::FillCompressionBox(QComboBox *box)
{
    // The four items must stay at 0 to 3, because a stored code names its format by that index.
    for (int i = 0; i < 4; ++i)
        box->addItem(QIcon::fromTheme(QString::fromLatin1(formatIcons[i])), QString::fromLatin1(formatNames[i]));
    // No RAR compressor exists here: a rar root is read, its writes are refused one by one.
    if (auto *model = qobject_cast<QStandardItemModel *>(box->model()))
        if (QStandardItem *rar = model->item(2))
            rar->setToolTip(RarRootHint());
}

void TFsettings::BuildUpdaterPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(NewLabel(page, "Label373"));
    auto *group = new QGroupBox(page);
    group->setObjectName(QStringLiteral("GroupBox353"));
    auto *inner = new QVBoxLayout(group);
    ListView1 = new QListWidget(group);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setViewMode(QListView::ListMode);
    ListView1->setResizeMode(QListView::Adjust);
    ListView1->setFlow(QListView::TopToBottom);
    // Wrapping with a top-to-bottom flow makes the rows continue in a new column when the height
    // is used up. FitDatGroupColumns computes its width from this layout.
    ListView1->setWrapping(true);
    inner->addWidget(ListView1);
    // The filter catches the list's resize events, since the number of rows per column depends on
    // its height.
    ListView1->installEventFilter(this);
    auto *buttons = new QHBoxLayout;
    SpeedButton14 = new QToolButton(group);
    SpeedButton14->setObjectName(QStringLiteral("SpeedButton14"));
    SpeedButton15 = new QToolButton(group);
    SpeedButton15->setObjectName(QStringLiteral("SpeedButton15"));
    for (QToolButton *button : {SpeedButton14, SpeedButton15}) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    inner->addLayout(buttons);
    layout->addWidget(group, 1);
    connect(SpeedButton14, &QToolButton::clicked, this, [this] { CheckAllDatGroups(true); });
    connect(SpeedButton15, &QToolButton::clicked, this, [this] { CheckAllDatGroups(false); });
}

void TFsettings::BuildCommunityPage(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    Edit6 = Field(page, "Edit6", 25);
    InstallFileNameFilter(Edit6, false);
    Edit10 = Field(page, "Edit10", 5);
    Edit10->setMaximumWidth(70);
    InstallDigitsOnly(Edit10);
    Edit9 = Field(page, "Edit9");
    Edit9->setReadOnly(true);
    SpeedButton17 = BrowseButton(page, "SpeedButton17");
    grid->addWidget(NewLabel(page, "Label526"), 0, 0);
    grid->addWidget(Edit6, 0, 1, 1, 2);
    grid->addWidget(NewLabel(page, "Label539"), 1, 0);
    grid->addWidget(Edit10, 1, 1, Qt::AlignLeft);
    QLabel *downloadsLabel = NewLabel(page, "Label530");
    grid->addWidget(downloadsLabel, 2, 0);
    grid->addWidget(Edit9, 2, 1, 1, 2);
    grid->addWidget(SpeedButton17, 2, 3);
    connect(SpeedButton17, &QToolButton::clicked, this, [this, downloadsLabel] { BrowseFolder(Edit9, downloadsLabel); });

    auto *band = new QGroupBox(page);
    band->setObjectName(QStringLiteral("GroupBox527"));
    auto *inner = new QGridLayout(band);
    Edit8 = Field(band, "Edit8", 5);
    Edit7 = Field(band, "Edit7", 5);
    // Two members whose names differ in the case of one letter: Combobox4 holds the download slots
    // and ComboBox3 the upload slots.
    Combobox4 = SlotBox(band, "Combobox4");
    ComboBox3 = SlotBox(band, "ComboBox3");
    // Row 0 is download and row 1 is upload in these arrays, so the arrow, speed field and slot
    // box of one direction stay on one line.
    const char *arrows[2] = {"go-down", "go-up"};
    QLineEdit *speeds[2] = {Edit8, Edit7};
    QComboBox *slotBoxes[2] = {Combobox4, ComboBox3};
    const char *unitNames[2] = {"LabelKbDown", "LabelKbUp"};
    const char *slotNames[2] = {"Label531Down", "Label531Up"};
    for (int i = 0; i < 2; ++i) {
        auto *arrow = new QLabel(band);
        arrow->setPixmap(QIcon::fromTheme(QString::fromLatin1(arrows[i])).pixmap(16, 16));
        speeds[i]->setMaximumWidth(70);
        InstallDigitsOnly(speeds[i]);
        inner->addWidget(arrow, i, 0);
        inner->addWidget(speeds[i], i, 1);
        inner->addWidget(NewLabel(band, unitNames[i]), i, 2);
        inner->addWidget(NewLabel(band, slotNames[i]), i, 3);
        inner->addWidget(slotBoxes[i], i, 4);
    }
    inner->setColumnStretch(5, 1);
    grid->addWidget(band, 3, 0, 1, 4);
    CheckBox12 = Check(page, "CheckBox12");
    CheckBox11 = Check(page, "CheckBox11");
    CheckBox13 = Check(page, "CheckBox13");
    CheckBox14 = Check(page, "CheckBox14");
    int row = 4;
    for (QCheckBox *box : {CheckBox12, CheckBox11, CheckBox13, CheckBox14})
        grid->addWidget(box, row++, 0, 1, 4);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
}

void TFsettings::BuildMiscPage(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    CheckBox1 = Check(page, "CheckBox1");
    CheckBox2 = Check(page, "CheckBox2");
    TntCheckBox1 = Check(page, "TntCheckBox1");
    grid->addWidget(CheckBox1, 0, 0, 1, 3);
    grid->addWidget(CheckBox2, 1, 0, 1, 3);
    grid->addWidget(TntCheckBox1, 2, 0, 1, 3);
    Edit2 = Field(page, "Edit2", 4);
    Edit2->setMaximumWidth(60);
    InstallDigitsOnly(Edit2);
    grid->addWidget(NewLabel(page, "Label204"), 3, 0);
    grid->addWidget(Edit2, 3, 1, Qt::AlignLeft);
    ComboBox1 = Combo(page, "ComboBox1");
    // The index is the stored Deffilemode, 0 to 2, so the order is fixed. These texts are not
    // translated.
    ComboBox1->addItems({QStringLiteral("Not split"), QStringLiteral("Split / Merged"), QStringLiteral("Split / Not merged")});
    SpeedButton13 = new QToolButton(page);
    SpeedButton13->setObjectName(QStringLiteral("SpeedButton13"));
    SpeedButton13->setIcon(QIcon::fromTheme(QStringLiteral("dialog-information")));
    SpeedButton13->setAutoRaise(true);
    // The placeholder help acts on tool buttons with tag 0, and a missing property would read as 0
    // too. The tag 1 tells this button apart from them.
    SpeedButton13->setProperty("tag", 1);
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(ComboBox1);
    modeRow->addWidget(SpeedButton13);
    modeRow->addStretch();
    grid->addWidget(NewLabel(page, "Label272"), 4, 0);
    grid->addLayout(modeRow, 4, 1, 1, 2);
    connect(SpeedButton13, &QToolButton::clicked, this, [] { ShowMergeModesHelp(); });

    auto *mask = new QGroupBox(page);
    mask->setObjectName(QStringLiteral("GroupBox238"));
    auto *inner = new QVBoxLayout(mask);
    Edit3 = Field(mask, "Edit3", 255);
    InstallFileNameFilter(Edit3, true);
    inner->addWidget(Edit3);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // The number k links four things: the object name, the entry in placeholders, the slot in
    // SpeedButton and the help text k + 223.
    for (int k = 2; k <= 12; ++k) {
        auto *button = new QToolButton(mask);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(k));
        button->setText(QString::fromLatin1(placeholders[k]));
        button->setProperty("tag", 0);
        // Neither a click nor the Tab key moves the focus to the button. A QLineEdit drops its
        // selection when it loses the focus that way, and InsertMaskPlaceholder needs the
        // selection in Edit3.
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumWidth(30);
        // Lets eventFilter see the pointer enter and leave, which shows and clears the help in
        // Panel5.
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, [this, button] { InsertMaskPlaceholder(button); });
        SpeedButton[k] = button;
        buttons->addWidget(button);
    }
    buttons->addStretch();
    inner->addLayout(buttons);
    Panel5 = NewLabel(mask, "Panel5");
    Panel5->setFrameShape(QFrame::StyledPanel);
    Panel5->setMinimumHeight(22);
    inner->addWidget(Panel5);
    grid->addWidget(mask, 5, 0, 1, 3);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(2, 1);
}

void TFsettings::BuildAdvancedPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    auto *archives = new QGroupBox(page);
    // The Directories page already has a GroupBox188 with the same caption. The added letter keeps
    // the names distinct, so that each can be found.
    archives->setObjectName(QStringLiteral("GroupBox188b"));
    auto *top = new QVBoxLayout(archives);
    CheckBox6 = Check(archives, "CheckBox6");
    CheckBox7 = Check(archives, "CheckBox7");
    CheckBox3 = Check(archives, "CheckBox3");
    for (QCheckBox *box : {CheckBox6, CheckBox7, CheckBox3})
        top->addWidget(box);
    auto *scanner = new QGroupBox(page);
    scanner->setObjectName(QStringLiteral("GroupBox5"));
    auto *bottom = new QVBoxLayout(scanner);
    CheckBox15 = Check(scanner, "CheckBox15");
    CheckBox16 = Check(scanner, "CheckBox16");
    CheckBox17 = Check(scanner, "CheckBox17");
    CheckBox18 = Check(scanner, "CheckBox18");
    for (QCheckBox *box : {CheckBox15, CheckBox16, CheckBox17, CheckBox18})
        bottom->addWidget(box);
    layout->addWidget(archives);
    layout->addWidget(scanner);
    layout->addStretch();
    // The signal is clicked and not toggled, so setting the box from code in FormShow does not
    // bring up the warning.
    connect(CheckBox3, &QCheckBox::clicked, this, &TFsettings::CheckBox3Click);
}

void TFsettings::BuildInformationPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    Richedit1 = new QTextEdit(page);
    Richedit1->setObjectName(QStringLiteral("Richedit1"));
    Richedit1->setReadOnly(true);
    // The address behind the Help tab, the update check and the Donate picture.
    auto *homeRow = new QHBoxLayout;
    homeRow->addWidget(NewLabel(page, "HomepageLabel"));
    HomepageEdit = new QLineEdit(page);
    HomepageEdit->setObjectName(QStringLiteral("HomepageEdit"));
    HomepageEdit->setReadOnly(true);
    homeRow->addWidget(HomepageEdit, 1);
    layout->addLayout(homeRow);
    layout->addWidget(Richedit1);
}

void TFsettings::BuildDonatePage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    Image325 = NewLabel(page, "Image325");
    Image325->setPixmap(DonatePicture());
    Image325->setAlignment(Qt::AlignCenter);
    Image325->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the click on the picture is taken from its mouse events
    // in eventFilter.
    Image325->installEventFilter(this);
    DonateText = NewLabel(page, "DonateText");
    DonateText->setWordWrap(true);
    DonateText->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(Image325);
    layout->addWidget(DonateText);
    layout->addStretch();
}

// Serves three kinds of control: the donation picture, the list of DAT groups and the placeholder
// buttons. Events not used up here go on to QDialog.
bool TFsettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image325 && event->type() == QEvent::MouseButtonRelease) {
        // The program's own page says how to support it; no outside service is named here.
        if (Homepage.trimmed().isEmpty())
            ShowInfoMessage(NoHomePageText());
        else if (Fmain)
            Fmain->OpenUrl(Homepage, true, false);
        return true;
    }
    // The list leaves here in every case, so its enter and leave events never reach the hover code
    // below.
    if (watched == ListView1) {
        if (event->type() == QEvent::Resize)
            FitDatGroupColumns();
        return QDialog::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        auto *control = qobject_cast<QWidget *>(watched);
        // An enter can come before the leave of the previous control, so the old help is cleared
        // first. The picture can become hovered too, but ShowPlaceholderHelp ignores it because it
        // is no tool button.
        if (event->type() == QEvent::Enter && control != hovered) {
            if (hovered)
                ClearPlaceholderHelp(hovered);
            hovered = control;
            ShowPlaceholderHelp(control);
        } else if (event->type() == QEvent::Leave && control == hovered) {
            ClearPlaceholderHelp(control);
            hovered = nullptr;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFsettings::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored. Filling the controls again then would lose edits not yet applied.
    if (!event->spontaneous())
        FormShow();
}

// QDialog's accept, reject and close button all end here, so the registration made in FormShow is
// withdrawn whichever way the window is closed.
void TFsettings::done(int result)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

// Refills the controls from the settings at each opening, so edits dropped last time do not come
// back. The order matters towards the end: values first, then texts, then the layout that measures
// them.
void TFsettings::FormShow()
{
    filling = true;
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    PageControl1->setCurrentIndex(0);

    // Without a home page there is nothing to check, open or support: say so where it matters.
    // The box then shows what happens at start (no check), not the stored wish.
    const bool noHomePage = Homepage.trimmed().isEmpty();
    CheckBox4->setChecked(Searchupdates && !noHomePage);
    HomepageEdit->setText(Homepage.trimmed());
    HomepageEdit->setPlaceholderText(NoHomePageText());
    HoldPlaceholderText(HomepageEdit);
    CheckBox4->setEnabled(!noHomePage);
    CheckBox4->setToolTip(noHomePage ? NoHomePageText() : QString());
    Image325->setToolTip(noHomePage ? NoHomePageText() : Homepage.trimmed());
    CheckBox10->setChecked(Fmain && Fmain->TrayIconVisible());
    // Without a system tray the icon could not be shown, and tray mode could not be left.
    CheckBox10->setEnabled(TFmain::TrayAvailable());
    // The box is usable only while tab 3 of the main window is visible. Otherwise it is disabled
    // and keeps the check state it had, not the value of OwnWB.
    const bool browser = Fmain && Fmain->PageControl1 && Fmain->PageControl1->isTabVisible(3);
    CheckBox5->setEnabled(browser);
    if (browser)
        CheckBox5->setChecked(OwnWB);
    CheckBox9->setChecked(Preventoff);
    CheckBox1->setChecked(Gridlines);
    CheckBox2->setChecked(Showasbytes);
    TntCheckBox1->setChecked(Colorsortcolumns);
    CheckBox6->setChecked(Solidcomp);
    CheckBox7->setChecked(Multicpu);
    CheckBox7->setEnabled(ProcessorCount() > 1);
    CheckBox3->setChecked(UseRAR5);
    CheckBox15->setChecked(DefMD5);
    CheckBox16->setChecked(DefSHA1);
    CheckBox17->setChecked(DefTz);
    CheckBox18->setChecked(DefT7z);
    if (Fmain)
        Fmain->SetTrayIconVisible(Fmain->TrayIconVisible(), AppTitle + QStringLiteral(" - ") + AppVersionText);

    TntComboBox1->clear(); // filled again below, with the selection of Lang
    FillLanguageList();
    filling = true;

    Edit1->setText(Defbackuppath);
    Edit4->setText(QString::number(Timeout / 1000));
    QComboBox *boxes[3] = {TntComboBox2, TntComboBox3, TntComboBox4};
    QSlider *sliders[3] = {TrackBar1, TrackBar2, TrackBar3};
    const int codes[3] = {Defromscomp, Defsamplescomp, Defchdscomp};
    for (int i = 0; i < 3; ++i) {
        // Starts from the slider's present level, because CompressionItemOfCode leaves it alone
        // for a code without a format. Code 35 selects item 3 and level 5; code 0 selects item 0
        // and the slider does not move.
        int level = sliders[i]->value();
        const int item = CompressionItemOfCode(codes[i], level);
        sliders[i]->setValue(level);
        boxes[i]->setCurrentIndex(item);
        // Set here as well because a combo box sends no change signal when its index stays the
        // same. On the first opening the box already stands at item 0, so without this line code 0
        // would leave the slider enabled.
        sliders[i]->setEnabled(item >= 1);
    }

    Edit3->setText(Offlinelistfile);
    Edit2->setText(QString::number(Maxloglines));
    Edit5->setText(Deftempdir);
    Edit9->setText(Downloadsfolder);
    Edit10->setText(QString::number(Port));
    CheckBox13->setChecked(Firewall);
    CheckBox14->setChecked(Agressive);
    SelectItemByText(ComboBox3, Upslots);
    SelectItemByText(Combobox4, Downslots);
    Edit7->setText(QString::number(Upspeed));
    Edit8->setText(QString::number(Downspeed));
    // A value outside 0 to 2 shows as no selection instead of as one of the modes.
    ComboBox1->setCurrentIndex(Deffilemode >= 0 && Deffilemode <= 2 ? Deffilemode : -1);

    FillDatGroups();

    Edit6->setText(Username);
    CheckBox11->setChecked(Defprofileshare);
    CheckBox12->setChecked(Startupconnect);

    // Runs at each opening, so a language changed since the last one is picked up. It comes before
    // the layout step because the captions decide how wide the controls must be.
    traductfsettings();
    // The Updater page is laid out now, hidden as it is, so that the window opens wide enough
    // for its columns of DAT groups.
    if (layout())
        layout()->activate();
    // Index 2 is the Updater page. A stacked widget sizes just its current page, so this one gets
    // its geometry by hand; otherwise FitDatGroupColumns would count rows with a wrong height.
    if (QWidget *updater = PageControl1->widget(2); updater && updater->layout()) {
        updater->setGeometry(PageControl1->contentsRect());
        updater->layout()->activate();
        FitDatGroupColumns();
    }

    // 1 stands for neither high nor low and is also used without a main window. High1 is tested
    // first.
    int priority = 1;
    if (Fmain && Fmain->High1 && Fmain->High1->isChecked())
        priority = 0;
    else if (Fmain && Fmain->Low1 && Fmain->Low1->isChecked())
        priority = 2;
    ComboBox2->setCurrentIndex(priority);

    TreeView1->setFocus();
    TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
    // Called directly because the tree sends no signal if its first node was already the current
    // one.
    TreeView1Change(0);
    // Takes the focus from the tree again, so the keyboard starts on the button that closes
    // without applying.
    BitBtn3->setFocus();

    TntButton1->setEnabled(!LinkedConnectionsEnabled());
    // From here a click on CheckBox3 counts as the user's and may bring up the warning.
    filling = false;
}

// Reached both from the tree's signal and from FormShow. A number without a page leaves the
// current page in place, but the list's theme is still set again.
void TFsettings::TreeView1Change(int page)
{
    if (page >= 0 && page < PageControl1->count())
        PageControl1->setCurrentIndex(page);
    TFmain::SetExplorerTheme(ListView1);
}

void TFsettings::FillLanguageList()
{
    // The flag stays on when this method returns. FormShow clears it at its very end; another
    // caller has to clear it itself.
    filling = true;
    struct Item
    {
        QString sortText;
        int number;
    };
    QList<Item> items;
    // The end is inclusive and LanguageName gets n + 1, so a LanguageCount of 3 lists the names 1
    // to 4 under the numbers 0 to 3.
    for (int n = 0; n <= LanguageCount(); ++n)
        items.append({LanguageItemText(n), n});
    // std::sort keeps no order among equal elements, so the number within the sort text is what
    // makes the order of equal names repeatable.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.sortText.compare(b.sortText, Qt::CaseInsensitive) < 0;
    });
    TntComboBox1->clear();
    for (const Item &item : items) {
        // The rows are in order of name, so the row says nothing about the language. Its number is
        // kept as item data.
        TntComboBox1->addItem(LanguageName(item.number + 1), item.number);
        // If no number equals Lang, the first row stays selected, since Qt selects the first item
        // added to an empty box.
        if (item.number == Lang)
            TntComboBox1->setCurrentIndex(TntComboBox1->count() - 1);
    }
}

// Row numbers and source numbers drift apart once a source is skipped: after one skip, source 4
// sits in row 3. The group number in the item data is what identifies a row.
void TFsettings::FillDatGroups()
{
    ListView1->clear();
    for (int i = 0; i < DatSourceCount(); ++i) {
        // toInt gives 0 for a text that is no number, and such a source is listed.
        const int number = DatSourceName(i, 0).toInt();
        if (number == 3 || number == 12 || number == 13 || number == 14)
            continue;
        // Passing the list to the constructor appends the row and makes the list its owner, so
        // clear deletes it.
        auto *row = new QListWidgetItem(DatSourceName(i, 1), ListView1);
        row->setData(Qt::UserRole, number + 1); // the image index: group number plus 1
        row->setIcon(QIcon::fromTheme(QStringLiteral("text-x-generic")));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // The stored selection is read by source index i, not by row. An entry ending in "|1" is
        // checked; a missing entry reads as an empty text and leaves the box unchecked.
        row->setCheckState(DatGroupSelection.value(i).endsWith(QLatin1String("|1")) ? Qt::Checked : Qt::Unchecked);
    }
}

void TFsettings::FitDatGroupColumns()
{
    // The groups run down in columns as high as the list: the list is as wide as its columns, so
    // that none is cut at the right edge (the window grows to hold it).
    const int count = ListView1->count();
    // Without rows there is no row to measure, and the width is left as it was.
    if (count == 0)
        return;
    const int spacing = ListView1->spacing();
    // The first row's height is taken for every row. The lower limit of 1 prevents a division by
    // zero in the next step.
    const int rowHeight = std::max(1, ListView1->sizeHintForRow(0) + spacing);
    // With a height of 181, no spacing and rows of 18, (181 - 0 - 1) / 18 gives 10 rows. A very
    // low list still counts as one row per column.
    const int rows = std::max(1, (ListView1->contentsRect().height() - spacing - 1) / rowHeight);
    int width = spacing;
    // Each pass handles one column, as wide as its widest item. With 25 groups and 10 rows the
    // columns start at 0, 10 and 20, and the last has 5 items. Widths of 120, 90 and 100 add up to
    // 310.
    for (int first = 0; first < count; first += rows) {
        int column = 0;
        for (int i = first; i < std::min(count, first + rows); ++i)
            column = std::max(column, ListView1->sizeHintForIndex(ListView1->model()->index(i, 0)).width());
        width += column + spacing;
    }
    // What the list's border takes on both sides, added because a minimum width covers the whole
    // widget and not just its contents.
    const int frame = ListView1->width() - ListView1->contentsRect().width();
    const int needed = width + frame + 2;
    // A new minimum width can resize the list, which calls this method again through eventFilter.
    // Setting it only on a change lets that chain come to an end.
    if (ListView1->minimumWidth() != needed)
        ListView1->setMinimumWidth(needed);
}

void TFsettings::CheckAllDatGroups(bool checked)
{
    for (int i = 0; i < ListView1->count(); ++i)
        ListView1->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Sets every caption by object name or member, and can run again at any time after the
// constructor, because it replaces texts and adds no controls.
void TFsettings::traductfsettings()
{
    setWindowTitle(GetLangText(9));
    Label1->setText(GetLangText(111));
    if (Fmain)
        TFmain::AddLabelShadow(Label1, this);
    // The limit of 8 is the length of pageTexts.
    for (int i = 0; i < TreeView1->topLevelItemCount() && i < 8; ++i)
        TreeView1->topLevelItem(i)->setText(0, GetLangText(pageTexts[i]));

    // Pairs of text number and object name. A control renamed in its page builder must be renamed
    // here too, or it no longer gets its caption.
    static const LangNamedText captions[] = {
        {80, "BitBtn1"},        {123, "BitBtn2"},       {217, "BitBtn3"},       {381, "CheckBox4"},
        {109, "CheckBox10"},    {450, "CheckBox5"},     {498, "CheckBox9"},     {594, "TntButton1"},
        {528, "CheckBox12"},    {529, "CheckBox11"},    {532, "CheckBox13"},    {533, "CheckBox14"},
        {203, "CheckBox1"},     {271, "CheckBox2"},     {596, "TntCheckBox1"},  {488, "CheckBox6"},
        {490, "CheckBox7"},     {585, "CheckBox3"},     {555, "CheckBox15"},    {556, "CheckBox16"},
        {557, "CheckBox17"},    {558, "CheckBox18"},    {371, "SpeedButton14"}, {372, "SpeedButton15"},
        {188, "GroupBox188"},   {188, "GroupBox188b"},  {5, "GroupBox5"},       {353, "GroupBox353"},
        {373, "Label373"},      {238, "GroupBox238"},   {527, "GroupBox527"},   {160, "Label160"},
        {161, "Label161"},      {162, "Label162"},
    };
    SetLangCaptions(this, captions);
    static const LangNamedText colonLabels[] = {
        {191, "Label191"}, {45, "Label45"},   {492, "Label492"}, {187, "Label187"}, {189, "Label189"},
        {526, "Label526"}, {539, "Label539"}, {530, "Label530"}, {531, "Label531Down"}, {531, "Label531Up"},
        {204, "Label204"}, {272, "Label272"},
    };
    // The ending " : " is cut off again by BrowseFolder when it makes a dialog title, so the two
    // places must agree.
    for (const LangNamedText &text : colonLabels) {
        if (auto *label = findChild<QLabel *>(QString::fromLatin1(text.name)))
            label->setText(GetLangText(text.id) + QStringLiteral(" : "));
    }
    for (const char *name : {"LabelKbDown", "LabelKbUp"}) {
        if (auto *label = findChild<QLabel *>(QString::fromLatin1(name)))
            label->setText(QStringLiteral("Kb/s"));
    }
    static const LangNamedText hints[] = {
        {163, "SpeedButton1"}, {163, "SpeedButton16"}, {163, "SpeedButton17"}, {93, "SpeedButton13"}};
    SetLangHints(this, hints);
    // SpeedButton2 gets text 225 and SpeedButton12 gets 235, the same texts ShowPlaceholderHelp
    // puts into Panel5. The loop must keep to 2 to 12, the slots BuildMiscPage fills.
    for (int k = 2; k <= 12; ++k)
        SpeedButton[k]->setToolTip(GetLangText(k + 223));

    const int priority = ComboBox2->currentIndex();
    // Rows 0, 1 and 2 get the texts 46, 47 and 48, in the order FormShow uses for the priority.
    for (int i = 0; i < 3; ++i)
        ComboBox2->setItemText(i, GetLangText(46 + i));
    ComboBox2->setCurrentIndex(priority);
    for (QComboBox *box : {TntComboBox2, TntComboBox3, TntComboBox4}) {
        // Just item 0 has a translated text; the format names stay the same in every language. The
        // tool tip of the rar item is set again so that it follows the language.
        box->setItemText(0, GetLangText(171));
        box->setItemData(2, RarRootHint(), Qt::ToolTipRole);
    }

    if (auto *homeLabel = findChild<QLabel *>(QStringLiteral("HomepageLabel")))
        homeLabel->setText(GetLangText(18) + QStringLiteral(" :"));
    DonateText->setText(GetLangText(txDonateText));
    BuildCredits();
}

void TFsettings::BuildCredits()
{
    Richedit1->clear();
    const QColor colour = Richedit1->palette().color(QPalette::Text);
    QStringList plain;
    // Writes a line straight into Richedit1 when the hook is set, and otherwise collects it in
    // plain. It holds references to local variables, so it must not outlive this method.
    auto line = [this, &colour, &plain](const QString &text) {
        if (MainHooks.AppendEmoticonText)
            MainHooks.AppendEmoticonText(Richedit1, text, colour);
        else
            plain << text;
    };
    const QString arrow = QStringLiteral(" > ");
    line(GetLangText(225) + arrow + QStringLiteral("Pelagor - Vur Evuduzu"));
    line(GetLangText(12) + arrow + AppVersionText);
    line(GetLangText(16) + arrow + GetLangText(txCreditsDevelopers));
    line(GetLangText(19) + arrow + GetLangText(txCreditsSeeHomePage));
    line(QStringLiteral("Url > ") + (Homepage.trimmed().isEmpty() ? NoHomePageText() : Homepage));
    line(QString());
    // Each inner list gives one line, with its languages joined: {11, 12} names two on the same
    // line. These numbers go to LanguageName as they are, without the + 1 used for the language
    // box.
    const QList<QList<int>> translations = {{1, 2}, {1}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11, 12}, {13}};
    for (const QList<int> &languages : translations) {
        QStringList names;
        for (int number : languages)
            names << LanguageName(number);
        line(GetLangText(txCreditsTranslators) + arrow + GetLangText(487) + arrow + names.join(QStringLiteral(" / ")));
    }
    line(QString());
    line(QStringLiteral("[BETATESTERS & MISC]"));
    line(QString());
    line(GetLangText(txCreditsTesters));
    // With the hook set nothing was collected, and setting the text here would wipe the lines
    // already written.
    if (!plain.isEmpty())
        Richedit1->setPlainText(plain.join(QLatin1Char('\n')));
    // Appending can leave the view at the bottom, so the cursor goes back to the start and the
    // credits open at their first line.
    QTextCursor cursor = Richedit1->textCursor();
    cursor.movePosition(QTextCursor::Start);
    Richedit1->setTextCursor(cursor);
    Richedit1->ensureCursorVisible();
}

// Puts the button's text in place of the selection, or at the cursor if nothing is selected. In
// "%n-%s" with "-" selected, "%p" gives start 2 and length 1, so the result is "%n%p%s" with the
// cursor at 4.
void TFsettings::InsertMaskPlaceholder(QToolButton *button)
{
    const QString text = Edit3->text();
    const int start = Edit3->hasSelectedText() ? Edit3->selectionStart() : Edit3->cursorPosition();
    const int length = Edit3->hasSelectedText() ? Edit3->selectedText().size() : 0;
    const QString caption = button->text();
    // setText drops the selection and moves the cursor to the end, which is why both were read
    // before and the cursor is set afterwards. Text beyond the field's 255 characters is cut off
    // at the end.
    Edit3->setText(text.left(start) + caption + text.mid(start + length));
    Edit3->setFocus();
    Edit3->setCursorPosition(start + caption.size());
}

void TFsettings::ShowPlaceholderHelp(QWidget *control)
{
    auto *button = qobject_cast<QToolButton *>(control);
    if (!button || button->property("tag").toInt() != 0)
        return;
    const QString name = button->objectName();
    if (!name.startsWith(QLatin1String("SpeedButton")))
        return;
    // "SpeedButton" has 11 letters, so the number starts at position 11 and has one or two digits.
    // SpeedButton7 leads to text 230 and SpeedButton12 to text 235.
    const QString digits = name.mid(11, 2);
    bool two = digits.size() == 2 && digits[0].isDigit() && digits[1].isDigit();
    const int number = (two ? digits : digits.left(1)).toInt();
    Panel5->setText(GetLangText(number + 223));
}

// Uses the same test of type and tag as ShowPlaceholderHelp, so leaving the picture does not clear
// the panel.
void TFsettings::ClearPlaceholderHelp(QWidget *control)
{
    auto *button = qobject_cast<QToolButton *>(control);
    if (button && button->property("tag").toInt() == 0)
        Panel5->clear();
}

// Changes the field and not the setting behind it, so a chosen folder can still be dropped by
// closing with BitBtn3.
void TFsettings::BrowseFolder(QLineEdit *field, QLabel *label)
{
    if (Fmain)
        Fmain->BeforeDialog();
    QString title = label ? label->text() : QString();
    // Removes the three characters that traductfsettings added to the label, so the title is the
    // bare caption.
    if (title.endsWith(QLatin1String(" : ")))
        title.chop(3);
    const QString start = DeepestExistingFolder(field->text());
    QString chosen;
    if (ChooseFolderHook)
        chosen = ChooseFolderHook(title, start);
    else
        chosen = QFileDialog::getExistingDirectory(this, title, start);
    // An empty answer means the user cancelled, and the field keeps its folder.
    if (chosen.isEmpty())
        return;
    // The field always receives a path with a closing slash. The root "/" already has one and is
    // not doubled.
    if (!chosen.endsWith(QLatin1Char('/')))
        chosen += QLatin1Char('/');
    field->setText(chosen);
}

void TFsettings::CheckBox3Click(bool checked)
{
    // Warns on switching on, not on switching off. The flag and the filled language box make sure
    // the window has been set up, so no message appears while it is being filled.
    if (checked && !filling && TntComboBox1->count() > 0)
        ShowWarningMessage(GetLangText(586));
}

// Applies first and closes afterwards, through accept and so through done.
void TFsettings::BitBtn1Click()
{
    BitBtn2Click();
    accept();
}

// Closes without applying. The next FormShow overwrites whatever was left in the controls.
void TFsettings::BitBtn3Click()
{
    reject();
}
