/*
 * Shows two pictures of the selected set in the right-hand bar and remembers the images folder of
 * a profile. FillSideBar brings the button, the folder edit and CurrentImagesFolder in line with a
 * tab, then ShowSetImages turns the set's stored number into two PNG paths and loads them, with a
 * drawn placeholder for what cannot be shown. Choosing a folder or pressing the button first
 * stores the choice in the main database, then goes through ShowSetImages again. The page's
 * Panel16 and Panel41 must exist before TSetImages is built.
 */
#include "views/SetImages.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "platform/db/AbsQuery.h"
#include "views/ProfileTab.h"
#include "views/ScannerPage.h"

// Written by FillSideBar and ChooseImagesFolder, read by ShowSetImages; empty means placeholders
// are shown.
QString CurrentImagesFolder;
// When set, it takes the place of the folder dialog: it receives the caption and the start folder,
// and an empty result cancels.
std::function<QString(const QString &, const QString &)> ChooseImagesFolderHook;

namespace {

// Drawn at first need and then reused; null means not drawn yet.
QImage Placeholder;
QString LastChosenImagesFolder; // the next dialog starts here; not stored
// Turns null by itself when the object is destroyed, so SetImages() gives null before construction
// and after destruction.
QPointer<TSetImages> TheImages;

// Width of the right-hand bar while it shows the pictures.
constexpr int WideBarWidth = 255;

} // namespace

// Pictures lie in folders of 500 numbers. For 500, k is 0 and the path is 1-500/500a.png; for 501,
// k is 500 / 500 = 1, giving 501-1000/501a.png; 1000 still has k = 999 / 500 = 1. Subtracting 1
// keeps multiples of 500 in the lower folder.
QString SetImageRelativePath(qint64 n, QChar which)
{
    const qint64 k = n <= 500 ? 0 : (n - 1) / 500;
    return QStringLiteral("%1-%2/%3%4.png").arg(k * 500 + 1).arg(k * 500 + 500).arg(n).arg(which);
}

// Gives a null image for every failure, which callers take as the sign to show the placeholder. A
// missing file has size 0 and fails at the open.
QImage LoadSetImageFile(const QString &path)
{
    QFile file(path);
    const qint64 size = file.size();
    if (size >= SetImageSizeLimit || !file.open(QIODevice::ReadOnly))
        return QImage();
    // Never more than the limit in memory, whatever the file claims or becomes meanwhile.
    const QByteArray bytes = file.read(SetImageSizeLimit);
    // Reaching the limit here means the file grew after its size was taken; it is refused rather
    // than decoded from a cut-off copy.
    if (bytes.size() >= SetImageSizeLimit)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Keeps decoding with the PNG handler, so another format under a .png name is not picked up by
    // its content.
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

// Draws the text in the current language and palette and replaces the cached picture. Views hold
// their own copy, so they keep the old one until their next ShowPlaceholder. Fonts are measured
// here, so the application object must exist.
void MakeNotAvailableImage()
{
    const QString text = QString(7, QLatin1Char(' ')) + GetLangText(252) + QString(7, QLatin1Char(' '));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(22);
    const QFontMetrics metrics(font);
    // At least 1 by 1, because a zero-sized QImage is null: it could not be painted on and would
    // look like an undrawn cache.
    QImage image(std::max(1, metrics.horizontalAdvance(text)), std::max(1, metrics.height()), QImage::Format_RGB32);
    const QPalette palette = QApplication::palette();
    image.fill(palette.color(QPalette::Button));
    QPainter p(&image);
    p.setFont(font);
    p.setPen(palette.color(QPalette::ButtonText));
    p.drawText(QRect(QPoint(0, 0), image.size()), Qt::AlignLeft | Qt::AlignTop, text);
    p.end();
    Placeholder = image;
}

QImage NotAvailableImage()
{
    if (Placeholder.isNull())
        MakeNotAvailableImage();
    return Placeholder;
}

// ---- The view ---------------------------------------------------------------------------------

TImageView::TImageView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(20, 20);
}

void TImageView::SetImage(const QImage &value)
{
    image = value;
    placeholder = false;
    update();
}

void TImageView::ShowPlaceholder()
{
    image = NotAvailableImage();
    placeholder = true;
    update();
}

// Largest centred rectangle with the image's proportions; small images are enlarged too. A 400x200
// image in a 200x300 area becomes 200x100 at y = (300 - 100) / 2 = 100. An empty image or area
// gives an empty rectangle.
QRect FittedImageRect(const QSize &image, const QRect &area)
{
    if (image.isEmpty() || area.isEmpty())
        return QRect();
    const QSize fitted = image.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void TImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // White fills the margins beside a fitted picture, and the whole view when there is no image.
    p.fillRect(rect(), Qt::white);
    if (image.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(FittedImageRect(image.size(), rect()), image);
}

// ---- The images part of the bar --------------------------------------------------------------

TSetImages *SetImages()
{
    return TheImages;
}

// Adds its widgets to the page's existing panels. The page is the parent, so this object is
// destroyed with it.
TSetImages::TSetImages(TScannerPage *scannerPage) : QObject(scannerPage), page(scannerPage)
{
    setObjectName(QStringLiteral("SetImages"));
    TheImages = this;
    Panel54 = new QWidget(page->Panel16);
    Panel54->setObjectName(QStringLiteral("Panel54"));
    auto *column = new QVBoxLayout(Panel54);
    column->setContentsMargins(0, 0, 0, 0);
    auto *folderRow = new QHBoxLayout;
    Edit3 = new QLineEdit(Panel54);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setReadOnly(true);
    SpeedButton32 = new QToolButton(Panel54);
    SpeedButton32->setObjectName(QStringLiteral("SpeedButton32"));
    SpeedButton32->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
    folderRow->addWidget(Edit3, 1);
    folderRow->addWidget(SpeedButton32);
    column->addLayout(folderRow);
    Panel58 = new QWidget(Panel54);
    Panel58->setObjectName(QStringLiteral("Panel58"));
    Image321 = new TImageView(Panel58);
    Image321->setObjectName(QStringLiteral("Image321"));
    Image322 = new TImageView(Panel58);
    Image322->setObjectName(QStringLiteral("Image322"));
    // Panel58 has no layout; its resize events are what place the two views.
    Panel58->installEventFilter(this);
    column->addWidget(Panel58, 1);
    if (auto *bar = qobject_cast<QBoxLayout *>(page->Panel16->layout()))
        bar->insertWidget(0, Panel54, 1);

    SpeedButton33 = new QToolButton(page->Panel41);
    SpeedButton33->setObjectName(QStringLiteral("SpeedButton33"));
    SpeedButton33->setCheckable(true);
    SpeedButton33->setIcon(QIcon::fromTheme(QStringLiteral("image-x-generic")));
    SpeedButton33->setIconSize(QSize(22, 22));
    SpeedButton33->setAutoRaise(true);
    // Inserted before the layout's last item, which stays at the end.
    if (auto *buttons = qobject_cast<QBoxLayout *>(page->Panel41->layout()))
        buttons->insertWidget(buttons->count() - 1, SpeedButton33);

    connect(SpeedButton32, &QToolButton::clicked, this, &TSetImages::SpeedButton32Click);
    connect(SpeedButton33, &QToolButton::clicked, this, &TSetImages::SpeedButton33Click);
    Image321->ShowPlaceholder();
    Image322->ShowPlaceholder();
    // Must follow the button's insertion: the narrow width comes from Panel41's size hint, which
    // has to include the button.
    SetBarWide(false);
    Translate();
}

void TSetImages::Translate()
{
    SpeedButton32->setToolTip(GetLangText(163));
    SpeedButton33->setToolTip(GetLangText(241));
}

bool TSetImages::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel58 && event->type() == QEvent::Resize)
        Panel58Resize();
    return QObject::eventFilter(watched, event);
}

// Splits the height into two views with a gap of 6; an odd pixel goes to the upper one. At 207,
// bottom is 201 / 2 = 100 and the top gets 207 - 100 - 6 = 101. The max calls keep very small
// heights from going negative.
void TSetImages::Panel58Resize()
{
    const int w = Panel58->width();
    const int h = Panel58->height();
    const int bottom = std::max(0, (h - 6) / 2);
    Image322->setGeometry(0, h - bottom, w, bottom);
    Image321->setGeometry(0, 0, w, std::max(0, h - bottom - 6));
}

// Hides the picture part and shrinks the bar to the button column plus 3 pixels, or shows it at
// full width.
void TSetImages::SetBarWide(bool wide)
{
    Panel54->setVisible(wide);
    page->Panel16->setFixedWidth(wide ? WideBarWidth : page->Panel41->sizeHint().width() + 3);
}

// Reloads both views for the current set. It reads the button's state, CurrentTab and
// CurrentImagesFolder, so callers must update these first. When a condition is not met, both views
// get the placeholder, so no picture of an earlier set remains.
void TSetImages::ShowSetImages()
{
    auto placeholders = [this] {
        Image321->ShowPlaceholder();
        Image322->ShowPlaceholder();
    };
    QAbstractItemModel *sets = CurrentTab.SetList ? CurrentTab.SetList->model() : nullptr;
    TProfileTab *tab = page->Tab(CurrentTab.TabId);
    // The button's own state: while a tab fills, the processing window disables the whole main
    // window, and the pictures of the set selected then must load all the same.
    const bool showImages = SpeedButton33->isEnabledTo(SpeedButton33->window()) && SpeedButton33->isChecked();
    if (!showImages || !sets || sets->rowCount() == 0 || !tab ||
        CurrentImagesFolder.isEmpty()) {
        placeholders();
        return;
    }
    bool isNumber = false;
    qint64 n = 0;
    try {
        // The set is taken from the tab's RomSetTag, not from the list's focused row, so the tag
        // must be up to date before the call.
        const QVariant md5 = tab->Database().queryValue(
            QStringLiteral("SELECT MD5 FROM TD WHERE Setname = :s ORDER BY rowid LIMIT 1"), {{QStringLiteral("s"), tab->RomSetTag()}});
        // The MD5 column serves as the picture number when it holds a whole decimal number: " 1234
        // " gives 1234. An empty value or a 32-digit hash does not convert, and the placeholders
        // appear.
        n = md5.toString().trimmed().toLongLong(&isNumber);
    } catch (const DbError &) {
        isNumber = false;
    }
    if (!isNumber) {
        placeholders();
        return;
    }
    const QString folder = IncludeTrailingSlash(CurrentImagesFolder);
    TImageView *const views[2] = {Image321, Image322};
    const QChar which[2] = {QLatin1Char('a'), QLatin1Char('b')};
    // The views are handled separately: a missing b picture does not hide the a picture.
    for (int i = 0; i < 2; ++i) {
        const QImage image = LoadSetImageFile(folder + SetImageRelativePath(n, which[i]));
        if (image.isNull())
            views[i]->ShowPlaceholder();
        else
            views[i]->SetImage(image);
    }
}

// An empty profileId stands for the active tab's profile. Cancelling leaves the edit, the stored
// folder and the pictures unchanged.
void TSetImages::ChooseImagesFolder(QLineEdit *edit, const QString &profileId)
{
    QString start = edit->text();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = DeepestExistingFolder(LastChosenImagesFolder);
    const QString caption = GetLangText(239) + QStringLiteral(" :");
    QString chosen;
    if (ChooseImagesFolderHook) {
        chosen = ChooseImagesFolderHook(caption, start);
    } else {
        if (Fmain)
            Fmain->BeforeDialog();
        chosen = QFileDialog::getExistingDirectory(Fmain, caption, start);
    }
    if (chosen.isEmpty())
        return;
    const QString folder = IncludeTrailingSlash(chosen);
    LastChosenImagesFolder = folder;
    edit->setText(folder);
    const QString id = profileId.isEmpty() ? page->GetCurrentProfileId() : profileId;
    if (!id.isEmpty() && DataModule1 && DataModule1->DBDatabase.connected()) {
        try {
            AbsTable &dirs = DataModule1->TDirectories;
            if (!dirs.active())
                dirs.open();
            if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id.toLongLong(), QStringLiteral("I")}))
                dirs.edit();
            else
                dirs.append();
            dirs.fieldByName(QStringLiteral("Path")).setAsString(edit->text());
            dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(id.toLongLong());
            dirs.fieldByName(QStringLiteral("Type")).setAsString(QStringLiteral("I"));
            dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(0);
            dirs.post();
        } catch (const DbError &) {
        }
    }
    // Set even when the row could not be saved; the choice then holds until FillSideBar next reads
    // the stored path.
    CurrentImagesFolder = edit->text();
    ShowSetImages();
}

// The button has already changed its state when this runs, so isChecked gives the new choice. A
// failed update does not stop the redraw.
void TSetImages::SpeedButton33Click()
{
    const QString id = page->GetCurrentProfileId();
    if (id.isEmpty() || !DataModule1)
        return;
    QWidget *frame = Fmain ? static_cast<QWidget *>(Fmain) : page->Panel16;
    // Painting is held back until the pictures, the bar and the tab have all been updated, so the
    // steps between are not seen.
    frame->setUpdatesEnabled(false);
    try {
        AbsDatabase &db = DataModule1->DBDatabase;
        const QString original = db.queryValue(QStringLiteral("SELECT Original FROM Profiles WHERE ID = :id"),
                                               {{QStringLiteral("id"), id.toLongLong()}})
                                     .toString();
        db.execSql(QStringLiteral("UPDATE Profiles SET IMG = :v WHERE ID = :id"),
                   {{QStringLiteral("v"), SpeedButton33->isChecked() && original == QLatin1String("O")},
                    {QStringLiteral("id"), id.toLongLong()}});
    } catch (const DbError &) {
    }
    ShowSetImages();
    page->RefreshProfileTab(false, false, id, true, true);
    frame->setUpdatesEnabled(true);
}

// Sets the bar for a tab being filled. Pictures need both an offline profile and its images
// switch; without the first, the button is disabled as well.
void TSetImages::FillSideBar(TProfileTab *tab, bool offlineTab, bool offlineProfile, bool showImages)
{
    Q_UNUSED(offlineTab);
    const bool wide = offlineProfile && showImages;
    SpeedButton33->setEnabled(offlineProfile);
    // setChecked does not emit clicked, so SpeedButton33Click is not run from here and no second
    // refresh starts.
    SpeedButton33->setChecked(wide);
    Edit3->setVisible(wide);
    SpeedButton32->setVisible(wide);
    // Edit3 always belongs to the active tab.
    const QString active = page->GetCurrentProfileId();
    // Filling a tab in the background must not replace the active tab's folder. When the path is
    // missing or the query fails, the folder becomes empty and placeholders follow.
    if (tab && tab->TabId() == active) {
        QString folder;
        try {
            if (DataModule1 && DataModule1->DBDatabase.connected())
                folder = DataModule1->DBDatabase
                             .queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = :p AND Type = 'I' "
                                                        "ORDER BY ID LIMIT 1"),
                                         {{QStringLiteral("p"), active.toLongLong()}})
                             .toString();
        } catch (const DbError &) {
        }
        Edit3->setText(folder);
        CurrentImagesFolder = folder;
    }
    // Comes after the button and the folder are set, because it reads both.
    ShowSetImages();
    SetBarWide(wide);
}
