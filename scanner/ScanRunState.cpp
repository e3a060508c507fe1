/*
 * Holds the values that the run's worker and its window share, and carries questions from one to
 * the other. A question goes out through AskWorkerQuestion, which blocks the worker until
 * ServePendingQuestion or ReleasePendingQuestion stores an answer under the same lock and wakes
 * it. Stop requests and decisions are built on that hand-over, while status changes go through
 * SyncWithWindow. A window has to be installed as the bridge before the worker asks anything, or
 * the answer is No.
 */
#include "scanner/ScanRunState.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>

#include "app/LangTexts.h"
#include "app/Umessage.h"
#include "platform/StopSignal.h"

namespace {

// The values cross threads as deep copies: no text's shared buffer is ever released by the
// other thread.
QString Detached(const QString &text)
{
    // Building from pointer and length forces a new buffer; a plain QString copy would only add a
    // reference to the old one.
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

QStringList Detached(const QStringList &lines)
{
    // Copying the list as a whole would still share the text of its lines, so each line is
    // detached by itself.
    QStringList copy;
    copy.reserve(lines.size());
    for (const QString &line : lines)
        copy.append(Detached(line));
    return copy;
}

} // namespace

QString TSharedText::get() const
{
    std::lock_guard<std::mutex> guard(lock);
    // The copy is finished before the guard unlocks, so no writer can swap the text while it is
    // being read.
    return Detached(value);
}

void TSharedText::set(const QString &text)
{
    // Copied before locking to keep the lock short. After the swap this local holds the old text,
    // and as it was declared before the guard it is freed once the lock is open.
    QString copy = Detached(text);
    std::lock_guard<std::mutex> guard(lock);
    value.swap(copy);
}

QStringList TSharedTextList::get() const
{
    std::lock_guard<std::mutex> guard(lock);
    return Detached(value);
}

void TSharedTextList::set(const QStringList &lines)
{
    QStringList copy = Detached(lines);
    std::lock_guard<std::mutex> guard(lock);
    value.swap(copy);
}

void TSharedTextList::append(const QString &line)
{
    QString copy = Detached(line);
    std::lock_guard<std::mutex> guard(lock);
    value.append(copy);
}

int TSharedTextList::count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return int(value.size());
}

int CompressionKindOf(int code)
{
    // Code 27 gives ckRar; 9, 40 or a negative code matches no range and ends as ckFolder.
    if (code >= 10 && code <= 19)
        return ckZip;
    if (code >= 20 && code <= 29)
        return ckRar;
    if (code >= 30 && code <= 39)
        return ckSevenZip;
    return ckFolder;
}

std::atomic<bool> RebuildMode{false};
std::atomic<bool> KeepRebuildSources{false};
TSharedTextList RebuildSources;
TSharedTextList RebuildDroppedFiles;
TSharedTextList BatchProfileIds;

TSharedText ScanProfileId;
std::atomic<bool> ProfileHasRoms{false}, ProfileHasSamples{false}, ProfileHasChds{false};
std::atomic<bool> IsOfflineListProfile{false};
std::atomic<bool> IncludeMergeRows{false}, IncludeDupeRows{false};

TSharedText ScanRomsPath, ScanSamplesPath, ScanChdsPath;
TSharedText ScanBackupPath;
TRootCompression RootCompression[3];
std::atomic<bool> AllRootsPlain{true};
std::atomic<bool> ForceMd5{false}, ForceSha1{false};
std::atomic<bool> ScanAfterRebuild{true};
std::atomic<bool> TorrentZipAfterRun{false}, Torrent7zAfterRun{false};

// Static storage starts at zero, which is daAsk.
std::atomic<std::uint8_t> DecisionAnswers[kDecisionKindCount];

std::atomic<bool> ScanStopRequested{false};
std::atomic<int> StopAnswer{255};
TSharedTextList QuestionText;
std::atomic<bool> QuestionHasToAll{false};

TSharedText ScanCurrentFile;
std::atomic<int> ScanFilePosition{0}, ScanFileMax{0};
std::atomic<int> ScanOverallPosition{0}, ScanOverallMax{0};
TSharedText ScanStatusText;
TSharedText ScanBatchCaption;
std::atomic<bool> DupePhase{false};
std::atomic<bool> RebuildPassDone{false};

TScanRunHooks ScanRunHooks;

namespace {

std::atomic<TRunWindowBridge *> installedBridge{nullptr};

// The hand-over of one question. The worker fills QuestionText, then marks the question waiting
// (SharedAnswer -2) and sleeps on the condition until the window has stored the answer; the
// window takes the text only while the mark is set, so at most one box is ever open for it.
std::mutex questionLock;
std::condition_variable questionAnswered;
// This flag and the two values below are not atomic: hold questionLock for every read and write.
bool questionWaiting = false;
bool questionShowing = false; // a box for the waiting question is open
int questionAnswer = 0;

bool OnUserInterfaceThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void SetRunWindowBridge(TRunWindowBridge *bridge)
{
    // Only the pointer is kept, so the owner must install nullptr before the bridge is destroyed.
    installedBridge = bridge;
}

TRunWindowBridge *RunWindowBridge()
{
    return installedBridge.load();
}

void SyncWithWindow(const std::function<void()> &fn)
{
    if (!fn)
        return;
    // Loaded once, so the test and the call use the same pointer even if the bridge is changed in
    // between.
    TRunWindowBridge *bridge = installedBridge.load();
    if (bridge && !OnUserInterfaceThread())
        bridge->Synchronize(fn);
    else
        fn();
}

int AskWorkerQuestion(const QString &question, bool toAll)
{
    // With no window nobody would serve the question, and the wait below would not end.
    if (!installedBridge.load())
        return 0;
    if (OnUserInterfaceThread()) {
        // No worker to hand over from: ask at once.
        QuestionText.clear();
        return AskQuestion(question, toAll);
    }
    // Held from filling the text until the wait releases it, so the window cannot pick up a
    // half-written question.
    std::unique_lock<std::mutex> guard(questionLock);
    QuestionHasToAll = toAll;
    // The question is added to lines already in QuestionText, which are then shown above it.
    // AskDecision clears the list first so that its question stands alone.
    QStringList lines = QuestionText.get();
    lines.append(question);
    QuestionText.set(lines);
    questionWaiting = true;
    SharedAnswer = -2;
    // The condition is tested again on each wake-up, so a spurious one does not return an old
    // answer.
    questionAnswered.wait(guard, [] { return !questionWaiting; });
    return questionAnswer;
}

int AskDecision(const QString &question, int kind)
{
    QuestionText.clear();
    const int answer = AskWorkerQuestion(question, true);
    // The range test keeps the index inside the table. A single yes (1) or no (0) is stored too,
    // but equals neither to-all value, 2 or 255.
    if (kind >= 0 && kind < kDecisionKindCount)
        DecisionAnswers[kind] = std::uint8_t(answer == -1 ? 255 : answer);
    return answer;
}

bool CheckStopRequested()
{
    QuestionHasToAll = false;
    // The program is asked to end (SIGTERM): a stop that needs no question.
    if (StopSignalReceived()) {
        // Both values are set, so anything that reads them sees a stop already confirmed.
        ScanStopRequested = true;
        StopAnswer = 1;
        return true;
    }
    if (!ScanStopRequested)
        return false;
    // An earlier Yes still stands, so the user is not asked again at every poll.
    if (StopAnswer == 1)
        return true;
    const int answer = AskWorkerQuestion(GetLangText(178), false);
    StopAnswer = answer == -1 ? 255 : answer;
    if (answer == 1)
        return true;
    // Reached on any answer but 1. Dropping the request lets the run go on, and a new request
    // brings the question up again.
    ScanStopRequested = false;
    return false;
}

void ShowActionStatus()
{
    QString text = GetLangText(61) + QStringLiteral(" : ");
    // The duplicate phase wins over the rebuild text. Otherwise a rebuild run shows text 200 until
    // RebuildPassDone is set, then 149 like a plain scan.
    if (DupePhase)
        text += GetLangText(419);
    else if (RebuildMode && !RebuildPassDone)
        text += GetLangText(200);
    else
        text += GetLangText(149);
    ScanStatusText.set(text);
    SyncWithWindow([] {
        if (TRunWindowBridge *bridge = installedBridge.load())
            bridge->ApplyActionStatus();
    });
}

void DisableStopButton()
{
    SyncWithWindow([] {
        if (TRunWindowBridge *bridge = installedBridge.load())
            bridge->DisableStopButton();
    });
}

bool QuestionPending()
{
    std::lock_guard<std::mutex> guard(questionLock);
    // Stays true while the box is open, as the mark falls only once an answer is stored.
    return questionWaiting;
}

bool ServePendingQuestion(int *answer, const std::function<int(const QString &, bool)> &ask)
{
    QString text;
    bool toAll = false;
    {
        std::lock_guard<std::mutex> guard(questionLock);
        // The second test turns away a timer tick that arrives while the box is still open, which
        // would otherwise open another one.
        if (!questionWaiting || questionShowing)
            return false;
        questionShowing = true;
        text = QuestionText.get().join(QStringLiteral("\n\r"));
        toAll = QuestionHasToAll;
    }
    // The box is shown outside the lock: the worker only waits, and nothing else may take the
    // question while this side still owes its answer.
    const int given = ask ? ask(text, toAll) : AskQuestion(text, toAll);
    {
        std::lock_guard<std::mutex> guard(questionLock);
        QuestionText.clear();
        questionShowing = false;
        if (questionWaiting) { // not released meanwhile
            questionAnswer = given;
            SharedAnswer = given;
            questionWaiting = false;
        }
    }
    // Notified after unlocking, so the woken worker can take the lock at once.
    questionAnswered.notify_all();
    // The caller gets what the box returned, even if the question had been released by then and
    // the worker saw another answer.
    if (answer)
        *answer = given;
    return true;
}

void ReleasePendingQuestion(int answer)
{
    {
        std::lock_guard<std::mutex> guard(questionLock);
        // With nothing waiting, SharedAnswer keeps the last answer.
        if (!questionWaiting)
            return;
        // Emptied so that these lines do not turn up above the next question.
        QuestionText.clear();
        questionAnswer = answer;
        SharedAnswer = answer;
        questionWaiting = false;
    }
    questionAnswered.notify_all();
}

void ResetRunProgress()
{
    // DupePhase, RebuildPassDone and the batch caption are not touched here; code that starts a
    // new run must set them itself.
    ScanCurrentFile.clear();
    ScanFilePosition = 0;
    ScanFileMax = 0;
    ScanOverallPosition = 0;
    ScanOverallMax = 0;
    ScanStatusText.clear();
}
