#pragma once
// The import store: everything a DAT reader writes goes through it. It gives sets and ROMs their
// final names (unique within the DAT and within the set), decides whether the DAT replaces an
// existing profile, records parent, BIOS and sample references, and on FinishDatImport resolves
// them, writes the set and ROM tables and completes the Profiles row.
//
// Sets and ROM rows are kept in memory until FinishDatImport and written there in one pass, in
// one transaction together with the Profiles row (and, when a profile is replaced, the drop of
// its old tables): an import that fails or is abandoned leaves the database as it was.
//
// Calling order of a reader:
//   OpenImportTables(); fill Header; AcceptDat(caption, letter, folder) (or the four steps it
//   runs: ShowNewDatDialog, FindTargetProfile, AddProfileRecord, CreateProfileTables);
//   AddImportSet / AddImportRom for the body; FinishDatImport(...).
#include "library/ChunkedVector.h"
#include "library/DatReaderSupport.h"
#include "library/ImportAnswers.h"

#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QString>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class AbsDatabase;

// A ROM row as it will be written to the ROM table (row ID = index + 1).
struct TImportRomRow
{
    QString Romname;
    qint64 Space = -1; // bytes; -1 when the DAT gave none
    std::string CRC, MD5, SHA1;
    int Type = 0;
    int Setname = 0;
    int Setnamemaster = 0;
    bool Merge = false;
    bool Dupe = false;
};

// A reference recorded for the resolution (a sample's contents are its row's).
struct TImportReference
{
    int Pos = 0;      // row ID of the referring ROM
    QString Filename; // the ROM name (or its merge name) looked for
    QString Target;   // the referenced set's name (cloneof, romof or sampleof)
    QString Setname;  // the referring set's final name
};

using TImportRomRows = TChunkedVector<TImportRomRow>;
using TImportReferences = TChunkedVector<TImportReference>;

// ImportRomKeys and what goes with it: ROM names unique within their set. A second ROM of a
// name (without regard to case) is either the same ROM again (dropped) or gets a numbered name.
class TImportRomNamer
{
public:
    // A set was added: the keys of the sets before are not needed any more.
    void Forget();
    // Frees every table.
    void Release();
    bool HasKeys() const { return !romKeys.isEmpty(); }
    // The name row (complete but for its name) is stored under in set setNumber: name itself or a
    // free numbered form; false when an equal ROM already stands under one of those names. The
    // row is then expected at index rowIndex of rows.
    template <typename Rows>
    bool Admit(int setNumber, QString &name, const TImportRomRow &row, const Rows &rows, int rowIndex);

private:
    struct TRomKey
    {
        int Set;
        QString Name;
        bool operator==(const TRomKey &o) const { return Set == o.Set && Name == o.Name; }
    };
    friend size_t qHash(const TRomKey &key, size_t seed) { return qHashMulti(seed, key.Set, key.Name); }
    // How far a ROM name's numbered forms were found taken in the current set, and the contents
    // stored under them (RomContentsKey).
    struct TRomNameChain
    {
        int next = 0;
        std::unordered_set<std::string> takenContents;
    };
    static std::string RomContentsKey(const TImportRomRow &row);
    template <typename Rows>
    bool NumberRomName(int setNumber, QString name, const TImportRomRow &row, const Rows &rows, QString &candidate);
    template <typename Rows>
    bool RomAlreadyStored(const TRomKey &key, const TImportRomRow &row, const Rows &rows) const;

    // Set number and upper-cased name since the last set was added, and the rows by set number
    // and exact name (for the drop test).
    QHash<TRomKey, int> romKeys;
    QHash<TRomKey, int> romsByExactName;
    // What was added to the two since the last set, removed key by key so that the tables keep
    // their storage from set to set.
    std::vector<TRomKey> addedRomKeys, addedExactNames;
    QHash<TRomKey, TRomNameChain> romNameChains; // by set number and exact name
};

// A stretch of a DAT's sets read apart from the store (on a helper thread), with their ROMs
// checked and named within their sets as the store does; the store takes it whole, in file order,
// and gives the sets their final names and numbers (TImportStore::AddPiece).
struct TImportPiece
{
    struct TSet
    {
        QString Name, Description, Parent, Romof, Sampleof;
        size_t FirstRow = 0; // index of its first row in Rows
    };
    std::vector<TSet> Sets;
    std::vector<TImportRomRow> Rows; // Setname: the index of the row's set in Sets
    std::vector<QString> Merges; // each row's merge name
};

// Whether a set or ROM name can never be a file name (a NUL inside it): such a name is skipped.
bool IsUnsafeDatName(const QString &name);

// Fills a piece the way AddImportSet and AddImportRom fill the store.
class TImportPieceBuilder
{
public:
    TImportPieceBuilder(TImportPiece &piece, bool offline) : piece(piece), offline(offline) {}
    void AddSet(const QString &description, const QString &name, const QString &parent, const QString &romof,
                const QString &sampleof);
    void AddRom(QString name, const QString &size, const QString &crc, const QString &md5, const QString &sha1,
                int type, const QString &merge);

private:
    TImportPiece &piece;
    bool offline;
    TImportRomNamer namer;
};

class TImportStore : public TDatImportSink
{
public:
    // The store works on the given main database (open, with its Profiles, Tree and Directories
    // tables).
    explicit TImportStore(AbsDatabase &db);
    ~TImportStore() override;
    TImportStore(const TImportStore &) = delete;
    TImportStore &operator=(const TImportStore &) = delete;

    // The new-DAT dialog's fields, filled by the reader.
    TDatHeader Header;

    // Empties every list; the header is kept.
    void OpenImportTables();

    // Shows the new-DAT dialog while NewDatChoice is 0 or 1 and stores its answer there.
    void ShowNewDatDialog(const QString &caption, const QString &letter);

    // The reader frame after the header: asks, finds the target, appends the profile row and
    // creates the tables. True when the body is to be read; false when the DAT is skipped
    // (result 2). folder is updated to the folder the profile will stand in.
    bool AcceptDat(const QString &caption, const QString &letter, int &folder,
                   bool withOfflineTable = false);

    // Sets UpdateTarget (asking through the answerer when a profile of the same name exists)
    // and returns the folder the profile will stand in.
    int FindTargetProfile(const QString &letter, int folder);
    // Starts the import's transaction and appends the new profile's row (or, when updating,
    // only remembers the target).
    void AddProfileRecord(int folder, const QString &letter, const QString &headerFile);
    // Creates the set, ROM and (when asked) OfflineList tables: Y####/Z####/O#### of a new
    // profile, TEMPY/TEMPZ/TEMPO when one is replaced.
    void CreateProfileTables(qint64 profileId, bool withOfflineTable);

    // Appends a set; returns its final name. A set whose name can never be a file name is
    // skipped with a warning (an empty name comes back), and so are the ROMs given to it.
    QString AddImportSet(const QString &description, const QString &name);
    // Appends a ROM to set setNumber (1 for the first set offered to AddImportSet, skipped ones
    // included); ignored before any set. A ROM whose name can never be a file name is skipped
    // with a warning.
    void AddImportRom(int setNumber, QString name, const QString &size, QString crc, QString md5,
                      QString sha1, int type, const QString &merge, const QString &parent,
                      const QString &romof, QString sampleof);

    // Appends a piece's sets and ROMs (emptied) after those so far, as if each had been added here.
    void AddPiece(TImportPiece &piece);

    // TDatImportSink, for the line-based readers.
    QString AddSet(const QString &description, const QString &name) override;
    void AddRom(int setNumber, const TDatRom &rom) override;

    // Resolves the references, settles split mode and totals, writes the tables and the
    // profile row, swaps the tables in when replacing, and commits. Throws DbError on failure
    // (the transaction is then rolled back and nothing of this DAT stays). A DAT that ends early
    // (WarnEndsEarly) is not let replace a profile: everything is rolled back and the profile
    // keeps its tables (KeptReplacedProfile).
    void FinishDatImport(const QString &versionAddress, const QString &datAddress,
                         const QString &imageAddress, const QString &letter, int folder);

    // Rolls back whatever this DAT wrote; safe to call at any time.
    void Abandon();

    // The number of sets stored so far and whether the current set has a ROM key.
    int SetCount() const { return int(setNames.size()); }
    // The number of sets offered to AddImportSet so far, skipped ones included (the number of
    // the set offered last, as AddImportRom takes it).
    int OfferedSetCount() const { return offeredSets; }
    // The ID the set offered last is stored under; 0 when it was skipped.
    int LastSetId() const { return skippedSets.empty() || skippedSets.back() != offeredSets ? SetCount() : 0; }

    // What the import passed over or found wrong without failing (for the log and the import
    // window), the first MaxWarnings of them, and how many more there were.
    void Warn(const QString &warning);
    // The same for a DAT that ends before it is complete (cut short, or a comment or character
    // section never closed): such a DAT never replaces a profile (FinishDatImport keeps it).
    void WarnEndsEarly(const QString &warning);
    const QString &EndsEarly() const { return endsEarly; }
    // FinishDatImport kept the profile the DAT would have replaced, since the DAT ends early.
    bool KeptReplacedProfile() const { return keptReplacedProfile; }
    const QStringList &Warnings() const { return warnings; }
    qsizetype MoreWarnings() const { return moreWarnings; }
    static constexpr qsizetype MaxWarnings = 100;
    bool HasRomKeys() const { return romNamer.HasKeys(); }

    qint64 ProfileId() const { return profileId; }
    AbsDatabase &Database() { return db; }
    // The OfflineList table's name while it exists (for the OfflineList reader's rows).
    QString OfflineTableName() const { return offlineTable; }
    bool HasOfflineTable() const { return !offlineTable.isEmpty(); }

    // What was read so far (for tests and for the resolution).
    const TImportRomRows &Roms() const { return roms; }
    const std::vector<QString> &SetNames() const { return setNames; }
    const TImportReferences &CloneReferences() const { return clones; }
    const TImportReferences &BiosReferences() const { return romsof; }
    const TImportReferences &SampleReferences() const { return samples; }

private:
    friend class TCloneResolver;
    void WriteTables();
    void ReleaseReadingState();
    // The stored number of the set a reader numbers setNumber (counting skipped sets); 0 when
    // that set was skipped.
    int StoredSetNumber(int setNumber) const;
    void RecordReferences(int rowId, const QString &romName, const QString &merge, const QString &parent,
                          const QString &romof, const QString &sampleof, const QString &setName);
    void RestoreCacheSize();
    void SwapInReplacedTables();
    void CompleteProfileRow(const QString &versionAddress, const QString &datAddress,
                            const QString &imageAddress, const QString &letter, int folder,
                            const QString &mode, bool cloneData, bool mergeData, qint64 totalSets,
                            qint64 totalRoms);

    AbsDatabase &db;
    bool inTransaction = false;
    // The connection's page cache setting while the import has raised it.
    QVariant savedCacheSize;
    qint64 profileId = 0;
    QString setTable, romTable, offlineTable;
    QString headerFile;
    QString defaultMode; // Filemode written by AddProfileRecord

    // ImportSetNames: upper-cased final names; setNames in set order (set ID = index + 1).
    QHash<QString, int> setKeys;
    // The next number to try for a set name (upper-cased) that is already taken.
    QHash<QString, int> nextSetNumbers;
    std::vector<QString> setNames;
    std::vector<QString> setDescriptions;
    // The sets offered to AddImportSet, and the numbers (counting from 1 among those offered) of
    // the ones skipped, in order.
    int offeredSets = 0;
    std::vector<int> skippedSets;
    TImportRomNamer romNamer;
    QStringList warnings;
    qsizetype moreWarnings = 0;
    QString endsEarly;
    bool keptReplacedProfile = false;

    TImportRomRows roms;
    TImportReferences clones, romsof, samples;
    bool romTypes[3] = {false, false, false}; // ROMs, samples, disks among the rows
};
