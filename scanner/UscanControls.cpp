// The scan window's profile loading and its folder, compression, backup, header-file, option
// and decision controls.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/ProfileFolders.h"
#include "app/Settings.h"
#include "app/SharedAnswer.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/UiFonts.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "library/HaveStatistics.h"
#include "library/OfflineListMasks.h"
#include "library/ProfileListModel.h"
#include "scanner/Uask.h"
#include "scanner/Uscan.h"

namespace {

// Item data slots of the tree rows: the root type, 0 to 2, and the compression code, which packs
// two numbers as kind * 10 + level. DrawCompressionIcons uses the slot after these for the picture
// it drew.
constexpr int kTypeRole = Qt::UserRole;
constexpr int kCodeRole = Qt::UserRole + 1;

// Opens the table on first use, so callers can locate or edit straight away. DataModule1 is
// dereferenced untested, so code that may run without it has to check first, as SaveScanOptions
// does.
AbsTable &Profiles()
{
    AbsTable &t = DataModule1->Tprofiles;
    if (!t.active())
        t.open();
    return t;
}

AbsTable &Directories()
{
    AbsTable &t = DataModule1->TDirectories;
    if (!t.active())
        t.open();
    return t;
}

// Moves the shared table's cursor to the current profile. Callers edit or read that row right
// afterwards, so nothing may move the cursor in between.
bool LocateProfile()
{
    return Profiles().locate(QStringLiteral("ID"), ScanProfileId.get().toLongLong());
}

// An empty path stays empty. Adding the slash to it would turn "no folder chosen" into "/", the
// file system root.
QString WithSlash(const QString &path)
{
    if (path.isEmpty())
        return path;
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The picture of a root's container and level: a folder or an archive box, with the level digit.
QPixmap CompressionPicture(int kind, int level, const QStyle *style)
{
    // kind indexes four-entry arrays without a check, so the caller must pass 0 to 3.
    // DrawCompressionIcons brings stray codes into that range first.
    QPixmap picture(34, 18);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor kindColours[4] = {QColor(0xe0, 0xb0, 0x40), QColor(0xf0, 0xf0, 0xf0), QColor(0x6a, 0x3d, 0x9a),
                                          QColor(0xf6, 0xf6, 0xf6)};
    static const QColor digitColours[4] = {Qt::black, QColor(0x10, 0x40, 0xd0), Qt::white, QColor(0xd0, 0x10, 0x10)};
    // A plain folder has no level, so it gets only the style's folder icon and the level argument
    // is ignored.
    if (kind == ckFolder) {
        p.drawPixmap(9, 1, style->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16));
        return picture;
    }
    p.setPen(QColor(0x50, 0x50, 0x50));
    p.setBrush(kindColours[kind]);
    p.drawRoundedRect(QRectF(0.5, 0.5, 33, 17), 3, 3);
    QFont font(UiFontName());
    font.setBold(true);
    font.setPointSize(8);
    p.setFont(font);
    p.setPen(digitColours[kind]);
    p.drawText(QRect(3, 0, 10, 18), Qt::AlignLeft | Qt::AlignVCenter, QString::number(level));
    static const char *names[4] = {"", "zip", "rar", "7z"};
    QFont small = font;
    small.setBold(false);
    small.setPointSize(6);
    p.setFont(small);
    p.drawText(QRect(12, 0, 21, 18), Qt::AlignCenter, QString::fromLatin1(names[kind]));
    return picture;
}

} // namespace

// ---- Loading a profile ----

void TFscan::LoadProfile(const QString &id)
{
    // Painting stays off while the controls are refilled. Every way out of this method has to turn
    // it on again, including the early return for an unknown profile, or the window stops
    // repainting.
    setUpdatesEnabled(false);
    // The padded text names the profile's own tables, while the number finds its row: id 7 becomes
    // "0007", giving tables Y0007 and Z0007, but is located as 7.
    const QString padded = PadZeros(id, 4);
    // Cleared before the lookup, so that an id that is not found leaves none of the previous
    // profile's flags or ticks behind.
    ProfileHasRoms = false;
    ProfileHasSamples = false;
    ProfileHasChds = false;
    IsOfflineListProfile = false;
    for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4})
        box->setChecked(false);
    ScanProfileId.set(padded);
    AbsTable &profiles = Profiles();
    TreeView1->clear();
    if (!profiles.locate(QStringLiteral("ID"), padded.toLongLong())) {
        UpdateFolderButtons();
        setUpdatesEnabled(true);
        return;
    }
    const QString original = profiles.fieldByName(QStringLiteral("Original")).asString();
    IsOfflineListProfile = FormatImageIndex(original) == 14;
    // The letter of the icon shown is kept as a property on the label, so the icon is built again
    // only when the format differs or no picture is set yet.
    if (Image2->property("formatLetter").toString() != original || Image2->pixmap().isNull()) {
        Image2->setPixmap(FormatLetterIcon(original).pixmap(16, 16));
        Image2->setProperty("formatLetter", original);
    }
    bool number = false;
    const int mode = profiles.fieldByName(QStringLiteral("Filemode")).asString().toInt(&number);
    // Mode 0 includes merge rows only, 1 dupe rows only, and 2 both. Text that is not a number
    // leaves both flags false.
    IncludeMergeRows = number && (mode == 0 || mode == 2);
    IncludeDupeRows = number && (mode == 1 || mode == 2);
    // Only 0 to 2 reach SplitModeName; any other or unreadable mode is shown as 1.
    Panel3->setText(SplitModeName(number && mode >= 0 && mode <= 2 ? mode : 1));
    Edit1->setText(profiles.fieldByName(QStringLiteral("Description")).asString());

    // Both tables are closed before they are pointed at this profile's tables, and they are left
    // closed here.
    DataModule1->Tscansets.close();
    DataModule1->Tscanroms.close();
    DataModule1->Tscansets.setTableName(QStringLiteral("Y") + padded);
    DataModule1->Tscanroms.setTableName(QStringLiteral("Z") + padded);
    AbsTable &dirs = Directories();

    bool has[3] = {profiles.fieldByName(QStringLiteral("Hasroms")).asBoolean(),
                   profiles.fieldByName(QStringLiteral("Hassamples")).asBoolean(),
                   profiles.fieldByName(QStringLiteral("Haschds")).asBoolean()};
    const char *hasFields[3] = {"Hasroms", "Hassamples", "Haschds"};
    // With no content flag set, the profile's Z table is probed once per type and each hit is
    // posted to the profile, so later loads skip the queries. One flag already set is enough to
    // skip the probe for all three types.
    if (!has[0] && !has[1] && !has[2]) {
        AbsQuery &q = DataModule1->Qaux;
        for (int t = 0; t < 3; ++t) {
            q.close();
            q.setSql(QStringLiteral("SELECT 1 FROM Z%1 WHERE Type = :t LIMIT 1").arg(padded));
            q.setParam(QStringLiteral("t"), QString::number(t));
            try {
                q.open();
                has[t] = !q.isEmpty();
            } catch (...) {
                // A failed query, for instance on a table that does not exist, counts as "no such
                // content" and does not stop the load.
                has[t] = false;
            }
            if (has[t]) {
                profiles.edit();
                profiles.fieldByName(QString::fromLatin1(hasFields[t])).setAsBoolean(true);
                profiles.post();
            }
        }
        q.close();
        profiles.locate(QStringLiteral("ID"), padded.toLongLong());
    }
    const int defaults[3] = {Defromscomp, Defsamplescomp, Defchdscomp};
    for (int t = 0; t < 3; ++t) {
        // Only content the profile has gets a row, so a row's position in the tree need not equal
        // its type. Code working on a row must read kTypeRole, not its index.
        if (!has[t])
            continue;
        auto *node = new QTreeWidgetItem(TreeView1);
        node->setData(0, kTypeRole, t);
        // Type is stored as text because the same column also holds "B" for the backup folder.
        if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{padded.toLongLong(), QString::number(t)})) {
            node->setText(0, WithSlash(dirs.fieldByName(QStringLiteral("Path")).asString()));
            node->setData(0, kCodeRole, dirs.fieldByName(QStringLiteral("Compression")).asInteger());
        } else {
            // A type with no directory record shows an empty path and the default compression.
            // Nothing is written until the user picks a folder or a compression.
            node->setData(0, kCodeRole, defaults[t]);
        }
    }
    // Located again so that the reads below come from this profile's row and include flags posted
    // by the probe above.
    profiles.locate(QStringLiteral("ID"), padded.toLongLong());
    ProfileHasRoms = profiles.fieldByName(QStringLiteral("Hasroms")).asBoolean();
    ProfileHasSamples = profiles.fieldByName(QStringLiteral("Hassamples")).asBoolean();
    ProfileHasChds = profiles.fieldByName(QStringLiteral("Haschds")).asBoolean();
    CheckBox1->setChecked(profiles.fieldByName(QStringLiteral("MD5")).asBoolean());
    CheckBox2->setChecked(profiles.fieldByName(QStringLiteral("SHA1")).asBoolean());
    CheckBox3->setChecked(profiles.fieldByName(QStringLiteral("TZ")).asBoolean());
    CheckBox4->setChecked(profiles.fieldByName(QStringLiteral("T7Z")).asBoolean());
    const QString header = profiles.fieldByName(QStringLiteral("Header")).asString();
    Edit2->setText(ProfileFolder(padded.toLongLong()));
    DataModule1->Qaux.close();

    ComboBox1->clear();
    // Entry 0 stands for "no header", so file names start at index 1. ComboBox1Change relies on
    // this.
    ComboBox1->addItem(QStringLiteral("< ") + GetLangText(377) + QStringLiteral(" >"));
    ComboBox1->setCurrentIndex(0);
    SharedAnswer = 2;
    QString headers;
    // If the folder cannot be determined, headers stays empty and the list keeps just its first
    // entry.
    try {
        headers = HeadersFolder();
    } catch (...) {
    }
    if (!headers.isEmpty() && QFileInfo(headers).isDir()) {
        QStringList names = QDir(headers).entryList({QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files,
                                                   QDir::Name | QDir::IgnoreCase);
        names.removeDuplicates();
        ComboBox1->addItems(names);
    }
    // The stored name is compared without regard to case, starting after the "no header" entry. If
    // two files differ only in case, the later one is selected; with no match, entry 0 stays
    // selected.
    for (int i = 1; i < ComboBox1->count(); ++i)
        if (!header.isEmpty() && ComboBox1->itemText(i).toUpper() == header.toUpper()) {
            ComboBox1->setCurrentIndex(i);
            ConfirmedHeaderIndex = i;
        }
    DrawCompressionIcons();
    // The rows were just made and none is chosen yet: the folder buttons wait for one.
    UpdateFolderButtons();
    setUpdatesEnabled(true);
    update();
}

// ---- Folder nodes ----

QTreeWidgetItem *TFscan::SelectedNode() const
{
    // Null when no row is current; every caller tests for that before using it.
    return TreeView1->currentItem();
}

// Updates the directory record of the current profile and type, or adds it if there is none. A
// negative type means the backup record "B". codeForNewRow is used only when adding, so changing a
// path keeps an existing record's compression. set runs between edit or append and post, and must
// only write fields: moving the cursor or posting there would break the pending change.
void TFscan::WriteDirectoryRow(int type, const std::function<void()> &set, int codeForNewRow)
{
    AbsTable &dirs = Directories();
    const qint64 id = ScanProfileId.get().toLongLong();
    const QString typeText = type < 0 ? QStringLiteral("B") : QString::number(type);
    if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id, typeText})) {
        dirs.edit();
    } else {
        dirs.append();
        dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(codeForNewRow);
    }
    dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(id);
    dirs.fieldByName(QStringLiteral("Type")).setAsString(typeText);
    set();
    dirs.post();
}

// Cancelling the dialog returns before anything is changed. Otherwise the path goes to the row, to
// the directory record and to IniDirs.Roms, which becomes the fallback start folder for the next
// choice, whatever its type.
void TFscan::SpeedButton2Click()
{
    QTreeWidgetItem *node = SelectedNode();
    if (!node)
        return;
    const int type = node->data(0, kTypeRole).toInt();
    const QString current = node->text(0);
    // The dialog starts in the row's own folder if it still exists, else in the nearest existing
    // folder of the last one chosen.
    const QString start = QFileInfo(current).isDir() && !current.isEmpty() ? current : DeepestExistingFolder(IniDirs.Roms);
    const QString chosen = ChooseFolder(GetLangText(160 + type) + QStringLiteral(" :"), start);
    if (chosen.isEmpty())
        return;
    const QString path = WithSlash(chosen);
    IniDirs.Roms = path;
    node->setText(0, path);
    const int code = node->data(0, kCodeRole).toInt();
    WriteDirectoryRow(type, [&] { Directories().fieldByName(QStringLiteral("Path")).setAsString(path); }, code);
}

// Empties the path but keeps the record, so the compression chosen for this type survives until a
// folder is set again.
void TFscan::SpeedButton6Click()
{
    QTreeWidgetItem *node = SelectedNode();
    if (!node)
        return;
    const int type = node->data(0, kTypeRole).toInt();
    WriteDirectoryRow(type, [] { Directories().fieldByName(QStringLiteral("Path")).setAsString(QString()); },
                      node->data(0, kCodeRole).toInt());
    node->setText(0, QString());
}

void TFscan::CompressionMenuClick(QAction *item)
{
    if (!item)
        return;
    // The action's name carries the code with the level first and the kind second: "N92" gives 9 +
    // 2 * 10 = 29, that is kind 2 at level 9. A name of another shape gives 0.
    const QString name = item->objectName();
    int code = 0;
    if (name.size() == 3 && name.startsWith(QLatin1Char('N')) && name[1].isDigit() && name[2].isDigit())
        code = name[1].digitValue() + name[2].digitValue() * 10;
    QTreeWidgetItem *node = SelectedNode();
    if (!node)
        return;
    // The row must hold the new code before DrawCompressionIcons runs, since the pictures are
    // drawn from the rows and not from the table.
    node->setData(0, kCodeRole, code);
    WriteDirectoryRow(node->data(0, kTypeRole).toInt(),
                      [code] { Directories().fieldByName(QStringLiteral("Compression")).setAsInteger(code); }, code);
    DrawCompressionIcons();
}

// Redraws every row from its stored code: 27 splits into kind 2 and level 7.
void TFscan::DrawCompressionIcons()
{
    static const QStyle::StandardPixmap typePictures[3] = {QStyle::SP_DriveHDIcon, QStyle::SP_MediaVolume,
                                                           QStyle::SP_DriveCDIcon};
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = TreeView1->topLevelItem(i);
        const int code = node->data(0, kCodeRole).toInt();
        int kind = code / 10;
        int level = code % 10;
        // Codes outside 0 to 39 are drawn as kind 0, level 0, without altering the row's code. The
        // negative test is needed because -5 / 10 is 0 and would pass the kind check with level
        // -5.
        if (kind > 3 || code < 0) {
            kind = 0;
            level = 0;
        }
        // The container picture beside the root type's own picture.
        QPixmap both(54, 18);
        both.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is copied into the icon; a pixmap
            // should not be copied while it is being painted on.
            QPainter p(&both);
            const int type = std::clamp(node->data(0, kTypeRole).toInt(), 0, 2);
            p.drawPixmap(0, 1, style()->standardIcon(typePictures[type]).pixmap(16, 16));
            p.drawPixmap(20, 0, CompressionPicture(kind, level, style()));
        }
        node->setIcon(0, QIcon(both));
        node->setData(0, Qt::UserRole + 2, kind * 10 + level); // the picture shown, for checks
    }
    // Matches the size of the combined picture; a smaller icon size would shrink it.
    TreeView1->setIconSize(QSize(54, 18));
}

// ---- Backup folder ----

void TFscan::SpeedButton1Click()
{
    const QString current = Edit2->text();
    const QString start = WithSlash(QFileInfo(current).isDir() && !current.isEmpty() ? current : DesktopFolder());
    const QString chosen = ChooseFolder(Label3->text(), start);
    if (chosen.isEmpty())
        return;
    const QString path = WithSlash(chosen);
    // Type -1 selects the "B" record. Compression is also set inside the callback because the last
    // argument reaches new records only, and an existing one must end up with 0 too.
    WriteDirectoryRow(-1,
                      [&] {
                          Directories().fieldByName(QStringLiteral("Path")).setAsString(path);
                          Directories().fieldByName(QStringLiteral("Compression")).setAsInteger(0);
                      },
                      0);
    Edit2->setText(path);
}

// Shows the default path and deletes the "B" record instead of storing the default in it. With no
// such record there is nothing to delete.
void TFscan::SpeedButton7Click()
{
    Edit2->setText(Defbackuppath);
    AbsTable &dirs = Directories();
    if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{ScanProfileId.get().toLongLong(), QStringLiteral("B")}))
        dirs.deleteRecord();
}

// ---- Header file ----

void TFscan::ComboBox1Change(int index)
{
    // Choosing the confirmed entry again asks nothing. This also ends the call at once if putting
    // the old index back after a refusal triggers this method again.
    if (index == ConfirmedHeaderIndex)
        return;
    QString header;
    int answer = 0;
    if (index > 0) {
        header = ComboBox1->itemText(index);
        answer = AskQuestion(GetLangText(375) + QStringLiteral("\n\r") + header + QStringLiteral("\n\r") + GetLangText(376));
    } else {
        answer = AskQuestion(GetLangText(378) + QStringLiteral("\n\r") + GetLangText(376));
    }
    // Any answer but yes restores the last confirmed entry and leaves the profile untouched.
    if (answer != paYes) {
        ComboBox1->setCurrentIndex(ConfirmedHeaderIndex);
        return;
    }
    ConfirmedHeaderIndex = index;
    if (LocateProfile()) {
        AbsTable &profiles = Profiles();
        profiles.edit();
        // For entry 0 header is still empty, so confirming it clears the stored name.
        profiles.fieldByName(QStringLiteral("Header")).setAsString(header);
        profiles.post();
    }
}

// ---- Options ----

void TFscan::SaveScanOptions()
{
    // The order matters: LocateProfile uses DataModule1 and may open the table, so the pointer and
    // the connection are tested first. When it succeeds, the cursor is on the row edited below.
    if (!DataModule1 || !DataModule1->DBDatabase.connected() || !LocateProfile())
        return;
    AbsTable &profiles = Profiles();
    profiles.edit();
    profiles.fieldByName(QStringLiteral("MD5")).setAsBoolean(CheckBox1->isChecked());
    profiles.fieldByName(QStringLiteral("SHA1")).setAsBoolean(CheckBox2->isChecked());
    profiles.fieldByName(QStringLiteral("TZ")).setAsBoolean(CheckBox3->isChecked());
    profiles.fieldByName(QStringLiteral("T7Z")).setAsBoolean(CheckBox4->isChecked());
    profiles.post();
}

// ---- Decisions ----

void TFscan::LoadDecisionOptions()
{
    if (DataModule1 && DataModule1->DBDatabase.connected() && LocateProfile()) {
        // All rows go back to column 0 first, so the loop only has to set those whose stored value
        // maps elsewhere, and no choice of an earlier profile remains. Without a database or
        // profile the choices stay as they are, but the button is still refreshed.
        Fask->SetAllDecisions(0);
        AbsTable &profiles = Profiles();
        for (int row = 0; row < TFask::RowCount; ++row) {
            const int column = TFask::ColumnOfStored(profiles.fieldByName(TFask::RowField(row)).asString());
            if (column != 0)
                Fask->SetRowColumn(row, column);
        }
    }
    UpdateDecisionGlyph();
}

void TFscan::SaveDecisionOptions()
{
    if (!DataModule1 || !DataModule1->DBDatabase.connected() || !LocateProfile())
        return;
    AbsTable &profiles = Profiles();
    profiles.edit();
    // All rows are written within one edit and post, using the same fields that
    // LoadDecisionOptions reads.
    for (int row = 0; row < TFask::RowCount; ++row)
        profiles.fieldByName(TFask::RowField(row)).setAsString(Fask->RowStoredValue(row));
    profiles.post();
}

void TFscan::UpdateDecisionGlyph()
{
    // Counts the rows per column. A picture for a single answer needs every row in that column;
    // one row that differs gives picture 3. RowColumn must return 0 to 2, as it indexes this
    // array.
    int counts[3] = {0, 0, 0};
    for (int row = 0; row < TFask::RowCount; ++row)
        ++counts[Fask->RowColumn(row)];
    if (counts[1] == TFask::RowCount)
        decisionGlyph = 1;
    else if (counts[2] == TFask::RowCount)
        decisionGlyph = 2;
    else if (counts[0] == TFask::RowCount)
        decisionGlyph = 0;
    else
        decisionGlyph = 3;
    SpeedButton5->setIcon(Fask->DecisionPicture(decisionGlyph));
}
