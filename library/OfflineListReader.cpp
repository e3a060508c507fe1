/*
 * Imports an OfflineList DAT in one forward read: the header up to the games element, then the
 * body game by game. ImportOfflineListDat settles the answers, the target profile and the masks
 * between the two, because set names are built from the masks while the body is read. Each
 * finished game goes to a TOfflineListSink as a set, its ROM and its information row, in that
 * order. The store's header and the shared NewDatChoice and UpdateTarget carry the decisions
 * between the steps.
 */
#include "library/OfflineListReader.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "library/DatLineReader.h"
#include "library/DatImport.h"
#include "library/DatTextFile.h"
#include "library/ImportAnswers.h"
#include "library/ImportSupport.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/DbTypes.h"

namespace {
// One game as it is read.
struct TOfflineGame
{
    TOfflineGameInfo info;
    QString imageNumber;
    QString image1Crc;
    QString image2Crc;
    QString extension;
    // -1 stands for a location that is absent or not a number.
    int locationNumber = -1;
};

// The extension attribute of a "romCRC" tag: the text between its first two double quotes.
QString ExtensionOfTag(const QString &tag)
{
    // A tag ROMCRC EXTENSION=".GBA" gives ".gba". Without a pair of quotes the result is empty and
    // the ROM bears the bare set name.
    const qsizetype open = tag.indexOf(u'"');
    if (open < 0)
        return QString();
    const qsizetype close = tag.indexOf(u'"', open + 1);
    if (close < 0)
        return QString();
    return tag.mid(open + 1, close - open - 1).toLower();
}

int LanguageValue(const QString &text, qint64 line)
{
    bool ok = false;
    const int value = TrimBlanks(text).toInt(&ok);
    // Unlike a bad location, a bad or empty language value is not replaced by a default: the
    // exception leaves the body reader and ends the import of this DAT.
    if (!ok)
        throw ConvertError(AtLine(line, u'\'' + text + QStringLiteral("' is not a valid language value")).toStdString());
    return value;
}

// Writes sets and ROMs through the import store and the information rows into its OfflineList
// table (the set row IDs equal the set numbers).
class TOfflineStoreSink : public TOfflineListSink
{
public:
    explicit TOfflineStoreSink(TImportStore &store) : store(store) {}
    QString AddSet(const QString &description, const QString &name) override
    {
        return store.AddImportSet(description, name);
    }
    void AddRom(int setNumber, const TDatRom &rom) override { store.AddRom(setNumber, rom); }
    void AddOfflineInfo(const TOfflineGameInfo &game, int locationNumber) override
    {
        // This is the ID of the set added last, so the call must follow AddSet of the same game
        // before another set is added.
        const int setId = store.LastSetId();
        if (!store.HasOfflineTable() || setId == 0)
            return;
        // The description column may not be empty.
        const QString title = game.title.isEmpty() ? QStringLiteral("Unk") : game.title;
        // The values are bound, so quotes in a title need no escaping; a table name cannot be
        // bound and is quoted instead.
        store.Database().execSql(
            QStringLiteral("INSERT INTO %1 (Description, Publisher, Savetype, Relnum, Comment, Language, "
                           "Location, Sourcerom, Langnum, Locationnum, Setid) VALUES (:d, :p, :s, :r, "
                           ":c, :l, :o, :g, :m, :n, :id)")
                .arg(QuoteIdentifier(store.OfflineTableName())),
            {{QStringLiteral("d"), title},
             {QStringLiteral("p"), game.publisher},
             {QStringLiteral("s"), game.saveType},
             {QStringLiteral("r"), game.releaseNumber},
             {QStringLiteral("c"), game.comment},
             {QStringLiteral("l"), game.languageNames},
             {QStringLiteral("o"), game.locationCode},
             {QStringLiteral("g"), game.sourceRom},
             {QStringLiteral("m"), game.multiLanguage},
             {QStringLiteral("n"), locationNumber},
             {QStringLiteral("id"), setId}});
    }

private:
    // Not owned: the store must outlive the sink.
    TImportStore &store;
};

void FinishGame(TOfflineGame &game, const QString &romNamingMask, const QString &descriptionMask,
                TOfflineListSink &sink, int &setCount)
{
    const QString setName = ApplyDescMask(romNamingMask, game.info);
    QString description = ApplyDescMask(descriptionMask, game.info);
    // An empty description is possible, for example with the mask "%e" and a game without a
    // comment.
    if (description.isEmpty())
        description = QStringLiteral("Unk");
    // The ROM takes its name from what the sink returns, not from setName, so that it matches the
    // set as it was added.
    const QString finalName = sink.AddSet(description, setName);
    // Numbers start at 1 and must rise once per AddSet, since AddRom ties the ROM to its set by
    // this number.
    ++setCount;
    TDatRom rom;
    rom.name = finalName + game.extension;
    rom.size = game.info.size;
    rom.crc = game.info.crc;
    // The MD5 and SHA-1 fields carry image data here: the image number, and both image checksums
    // as "first-second". A game without image checksums stores just "-".
    rom.md5 = game.imageNumber;
    rom.sha1 = game.image1Crc + u'-' + game.image2Crc;
    sink.AddRom(setCount, rom);
    sink.AddOfflineInfo(game.info, game.locationNumber);
}
}

bool ReadOfflineListHeader(TDatTextFile &file, const QString &path, TDatHeader &header)
{
    // No header tag read below sets this mask, so the default stands unless the target profile
    // brings another.
    header.descriptionMask = DescMaskOrDefault(QString());
    QString line, tag, closing, value;
    while (ReadDatLine(file, line)) {
        SplitXmlLine(file, line, tag, closing, value);
        const QString text = XmlUnescapeName(value);
        // Stops with the file just past this line, so that ReadOfflineListBody can go on with the
        // first game from the same file object.
        if (tag == QLatin1String("GAMES")) {
            header.file = DatFileName(path);
            // Copied only here, when all header lines before the games have been read and the name
            // is final.
            header.description = header.name;
            return true;
        }
        // The name counts only when its opening and closing tags stand on one line. The DAT
        // address further down is known by its closing tag alone, so attributes in the opening tag
        // do not matter.
        if (tag == QLatin1String("DATNAME") && closing == QLatin1String("/DATNAME"))
            header.name = text;
        else if (tag == QLatin1String("DATVERSION"))
            header.version = text;
        else if (tag == QLatin1String("SYSTEM"))
            header.category = text;
        else if (tag == QLatin1String("DATVERSIONURL"))
            header.versionAddress = text;
        else if (closing == QLatin1String("/DATURL"))
            header.datAddress = text;
        else if (tag == QLatin1String("IMURL"))
            header.imageAddress = text;
        else if (tag == QLatin1String("ROMTITLE"))
            header.romNamingMask = text;
    }
    return false;
}

QString ReadOfflineListBody(TDatTextFile &file, const QString &romNamingMask,
                            const QString &descriptionMask, TOfflineListSink &sink)
{
    TOfflineGame game;
    int setCount = 0;
    bool gamesClosed = false;
    bool inGame = false;
    QString damage; // where a stretch of the file shows missing first
    const QString gameTag = QStringLiteral("<game>");
    // The last line with text; blank lines at the end would otherwise push the reported place
    // beyond it.
    qint64 lastFilled = 0;
    QString line, tag, closing, value;
    while (ReadDatLine(file, line)) {
        PumpEvents();
        if (!line.isEmpty())
            lastFilled = file.LineNumber();
        SplitXmlLine(file, line, tag, closing, value);
        if (tag.isEmpty() && closing.isEmpty())
            continue;
        // These checks only record the first damage and reading goes on, so games after a broken
        // stretch still reach the sink.
        if (tag == QLatin1String("/GAMES")) {
            gamesClosed = true;
            if (inGame && damage.isEmpty())
                damage = DamagedCloses(file.LineNumber(), QStringLiteral("</games>"), gameTag);
        } else if (tag == QLatin1String("GAME")) {
            if (inGame && damage.isEmpty())
                damage = DamagedOpensInside(file.LineNumber(), gameTag, gameTag);
            inGame = true;
        } else if (tag == QLatin1String("/GAME")) {
            if (!inGame && damage.isEmpty())
                damage = DamagedCloses(file.LineNumber(), QStringLiteral("</game>"), QString());
            inGame = false;
        }
        const QString text = XmlUnescapeName(value);
        if (tag == QLatin1String("TITLE"))
            game.info.title = SanitizePath(text, false);
        else if (tag == QLatin1String("SAVETYPE"))
            game.info.saveType = SanitizePath(text, false);
        else if (tag == QLatin1String("SOURCEROM"))
            game.info.sourceRom = SanitizePath(text, false);
        else if (tag == QLatin1String("PUBLISHER"))
            game.info.publisher = SanitizePath(text, false);
        else if (tag == QLatin1String("COMMENT"))
            game.info.comment = SanitizePath(text, false);
        else if (tag == QLatin1String("IMAGENUMBER"))
            game.imageNumber = text;
        else if (tag == QLatin1String("RELEASENUMBER"))
            game.info.releaseNumber = PadZeros(text, 4);
        else if (tag == QLatin1String("LANGUAGE")) {
            // One value serves both forms: 6 gives "Chinese - English" and "(M2)".
            const int languages = LanguageValue(text, file.LineNumber());
            game.info.languageNames = OfflineLanguages(languages, false);
            game.info.multiLanguage = OfflineLanguages(languages, true);
        } else if (tag == QLatin1String("LOCATION")) {
            game.info.locationCode = LocationCode(text);
            bool ok = false;
            const int number = TrimBlanks(text).toInt(&ok);
            // A number outside the location table, such as 40, is kept here although its code is
            // "(UNK)".
            game.locationNumber = ok ? number : -1;
        } else if (tag == QLatin1String("ROMSIZE")) {
            QString digits = text;
            // Sizes may be grouped with no-break spaces; they go before parsing, so that the
            // digits of 1 048 576 form one number.
            digits.remove(QChar(0x00A0));
            game.info.size = ParseDatSize(digits);
        } else if (closing == QLatin1String("/ROMCRC")) {
            // Matched by the closing tag, because the opening tag also holds the extension
            // attribute.
            game.info.crc = text;
            game.extension = SanitizePath(ExtensionOfTag(tag), false);
        } else if (tag == QLatin1String("IM1CRC"))
            game.image1Crc = text;
        else if (tag == QLatin1String("IM2CRC"))
            game.image2Crc = text;
        else if (tag == QLatin1String("/GAME")) {
            FinishGame(game, romNamingMask, descriptionMask, sink, setCount);
            // A fresh record keeps a field missing from the next game from inheriting this game's
            // value.
            game = TOfflineGame();
        }
    }
    // Recorded damage goes before a missing end tag, as it lies earlier in the file. An empty
    // result means neither was found.
    if (!damage.isEmpty())
        return damage;
    return gamesClosed ? QString() : EndsBeforeClosed(lastFilled, QStringLiteral("<games>"));
}

int ImportOfflineListDat(TDatImportJob &job, int folder)
{
    TImportStore &store = job.Store;
    // A reference into the store, so what the header reader fills in and the mask changes below
    // reach the store directly.
    TDatHeader &header = store.Header;
    store.OpenImportTables();
    if (!ReadOfflineListHeader(job.File, job.Path, header)) {
        job.FailureReason = AtLine(job.File.LineNumber(), ImportLangText(txNoGamesElement));
        return diFailed;
    }
    // An answer of 2 or more stands without asking again; a DAT without a name is not asked about
    // and goes by the answer already there.
    if (!header.name.isEmpty() && NewDatChoice <= 1) {
        if (OfflineUpdaterActive)
            NewDatChoice = 1;
        else
            store.ShowNewDatDialog(ImportLangText(98), QStringLiteral("O"));
    }
    if (NewDatChoice != 1 && NewDatChoice != 2)
        return diSkipped;
    // The returned folder replaces the requested one and is used for both the profile record and
    // the final step.
    folder = store.FindTargetProfile(QStringLiteral("O"), folder);
    // Tested before AddProfileRecord, so a skipped DAT gets no profile record.
    if (UpdateTarget == -1)
        return diSkipped;
    // FindTargetProfile may have brought the replaced profile's mask along.
    header.romNamingMask = ValidateRomNamingMask(header.romNamingMask);
    // Both masks must be final before the body is read, since each set name is built as its game
    // closes.
    header.descriptionMask = DescMaskOrDefault(header.descriptionMask);
    // This reader's status line joins its detail with a blank, not with " - ".
    SetImportStatus(ImportLangText(61) + QStringLiteral(" : ") + ImportLangText(71) + u' '
                    + ImportLangText(425) + u' ');
    // The record comes first because the tables are created for its profile ID.
    store.AddProfileRecord(folder, QStringLiteral("O"), QString());
    store.CreateProfileTables(store.ProfileId(), true);

    TOfflineStoreSink sink(store);
    // Damage leads to a warning, not a failure: the sets read are kept and the import goes on.
    store.WarnEndsEarly(ReadOfflineListBody(job.File, header.romNamingMask, header.descriptionMask, sink));
    // A list without games, or without usable ROM keys, ends before FinishDatImport; missing games
    // are reported ahead of missing ROMs.
    if (store.SetCount() == 0 || !store.HasRomKeys()) {
        job.FailureReason =
            AtLine(job.File.LineNumber(), ImportLangText(store.SetCount() == 0 ? txNoGameFound : txNoRomFound));
        return diNothing;
    }
    store.FinishDatImport(header.versionAddress, header.datAddress, header.imageAddress,
                          QStringLiteral("O"), folder);
    return diImported;
}
