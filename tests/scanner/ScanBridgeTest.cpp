// The hand-over between a run's worker and its window, with a plain thread standing in for the
// worker and a queue standing in for the window's synchronised call, so that the same file also
// builds under ThreadSanitizer on its own (tests/tsan/).
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "scanner/ScanRunState.h"

namespace {

class QueueBridge : public TRunWindowBridge
{
public:
    void Synchronize(const std::function<void()> &fn) override
    {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back({fn, &done});
        }
        finished.wait();
    }
    // The window's side: runs every waiting call.
    void Drain()
    {
        std::deque<Call> now;
        {
            std::lock_guard<std::mutex> guard(lock);
            now.swap(calls);
        }
        for (Call &call : now) {
            call.fn();
            call.done->set_value();
        }
    }
    void ApplyActionStatus() override { statuses.push_back(ScanStatusText.get()); }
    void DisableStopButton() override { stopDisabled = true; }

    std::vector<QString> statuses;
    bool stopDisabled = false;

private:
    struct Call
    {
        std::function<void()> fn;
        std::promise<void> *done;
    };
    std::mutex lock;
    std::deque<Call> calls;
};

struct ShownQuestion
{
    QString text;
    bool toAll;
};

class ScanBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetRunWindowBridge(&bridge);
        ScanStopRequested = false;
        StopAnswer = 255;
        QuestionText.clear();
        for (auto &answer : DecisionAnswers)
            answer = daAsk;
        ResetRunProgress();
    }
    void TearDown() override
    {
        ReleasePendingQuestion(0);
        SetRunWindowBridge(nullptr);
        ScanStopRequested = false;
        RebuildMode = false;
        DupePhase = false;
        RebuildPassDone = false;
    }

    // Plays the window until the worker ends: drains synchronised calls, shows waiting questions
    // (answered by answerFor), and calls onTick at every turn.
    void RunWindow(std::thread &worker, std::atomic<bool> &done, const std::function<int(const ShownQuestion &)> &answerFor,
                   const std::function<void()> &onTick = {})
    {
        while (!done) {
            bridge.Drain();
            ServePendingQuestion(nullptr, [&](const QString &text, bool toAll) {
                const ShownQuestion q{text, toAll};
                shown.push_back(q);
                // Only one box at a time: a second serve while this one is open shows nothing.
                EXPECT_FALSE(ServePendingQuestion(nullptr, [](const QString &, bool) { return 9; }));
                return answerFor(q);
            });
            if (onTick)
                onTick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        bridge.Drain();
        worker.join();
    }

    QueueBridge bridge;
    std::vector<ShownQuestion> shown;
};

TEST_F(ScanBridgeTest, DecisionsStoreTheirAnswersByKind)
{
    std::atomic<bool> done{false};
    std::vector<int> returned;
    std::thread worker([&] {
        returned.push_back(AskDecision(QStringLiteral("case?"), dkFixCase));
        returned.push_back(AskDecision(QStringLiteral("baddump?"), dkBadDump));
        returned.push_back(AskDecision(QStringLiteral("odd kind"), 9));
        returned.push_back(AskDecision(QStringLiteral("extension?"), dkFixExtension));
        done = true;
    });
    const int answers[] = {2, -1, 1, 0};
    size_t next = 0;
    RunWindow(worker, done, [&](const ShownQuestion &) { return answers[next++]; });

    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, QStringLiteral("case?"));
    for (const ShownQuestion &q : shown)
        EXPECT_TRUE(q.toAll);
    EXPECT_EQ(returned, (std::vector<int>{2, -1, 1, 0}));
    EXPECT_EQ(DecisionAnswers[dkFixCase], daYesToAll);
    EXPECT_EQ(DecisionAnswers[dkBadDump], daNoToAll);
    EXPECT_EQ(DecisionAnswers[dkFixExtension], 0);
    // The kind outside 0..6 changed no standing answer.
    for (int kind : {dkCheckChd, dkFixFiles, dkDeleteUnneeded, dkDuplicate})
        EXPECT_EQ(DecisionAnswers[kind], daAsk) << kind;
    EXPECT_EQ(SharedAnswer.load(), 0);
    EXPECT_TRUE(QuestionText.isEmpty());
}

TEST_F(ScanBridgeTest, StopWhileAQuestionWaitsThenNoThenYes)
{
    std::atomic<bool> done{false};
    std::vector<bool> checks;
    std::atomic<bool> secondRequest{false};
    std::thread worker([&] {
        checks.push_back(CheckStopRequested()); // nothing asked yet
        AskDecision(QStringLiteral("fix?"), dkFixFiles); // Stop is pressed while this waits
        checks.push_back(CheckStopRequested()); // No: go on, request cleared
        checks.push_back(ScanStopRequested.load());
        secondRequest = true;
        while (!ScanStopRequested)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        checks.push_back(CheckStopRequested()); // Yes: end
        checks.push_back(CheckStopRequested()); // and at once from then on
        done = true;
    });
    int answered = 0;
    RunWindow(
        worker, done,
        [&](const ShownQuestion &q) {
            ++answered;
            if (answered == 1) {
                EXPECT_EQ(q.text, QStringLiteral("fix?"));
                ScanStopRequested = true; // the user presses Stop with the box open
                return 1;
            }
            EXPECT_FALSE(q.toAll); // the stop question has no "to all" buttons
            return answered == 2 ? 0 : 1;
        },
        [&] {
            if (secondRequest.exchange(false))
                ScanStopRequested = true;
        });
    EXPECT_EQ(checks, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(StopAnswer.load(), 1);
}

TEST_F(ScanBridgeTest, ProgressAndStatusWhileTheWindowReads)
{
    std::atomic<bool> done{false};
    constexpr int count = 20000;
    std::thread worker([&] {
        ScanFileMax = count;
        for (int i = 1; i <= count; ++i) {
            ScanFilePosition = i;
            ScanCurrentFile.set(QStringLiteral("/roms/set%1.zip").arg(i));
            if (i % 5000 == 0) {
                DupePhase = i == 10000;
                ShowActionStatus();
            }
        }
        DisableStopButton();
        done = true;
    });
    // The window reads the name while the worker replaces it: never a torn or freed text.
    RunWindow(worker, done, [](const ShownQuestion &) { return 0; }, [&] {
        const QString file = ScanCurrentFile.get();
        EXPECT_TRUE(file.isEmpty() || file.startsWith(QStringLiteral("/roms/set")));
    });
    EXPECT_EQ(ScanFilePosition.load(), count);
    ASSERT_EQ(bridge.statuses.size(), 4u);
    EXPECT_NE(bridge.statuses[1], bridge.statuses[0]); // the duplicates phase reads differently
    EXPECT_EQ(bridge.statuses[2], bridge.statuses[0]);
    EXPECT_TRUE(bridge.stopDisabled);
}

TEST_F(ScanBridgeTest, WithoutAWindowQuestionsAnswerNoAndCallsRunInline)
{
    SetRunWindowBridge(nullptr);
    std::atomic<int> answer{5};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        answer = AskWorkerQuestion(QStringLiteral("anyone?"), true);
        SyncWithWindow([&] { ran = true; });
    });
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(QuestionPending());
}

TEST_F(ScanBridgeTest, ReleasingAWaitingQuestionWakesTheWorker)
{
    std::atomic<int> answer{5};
    std::thread worker([&] { answer = AskWorkerQuestion(QStringLiteral("left alone"), false); });
    while (!QuestionPending())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(SharedAnswer.load(), -2);
    ReleasePendingQuestion(0); // the window goes away
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_FALSE(QuestionPending());
}

TEST(CompressionKind, ByTensDigit)
{
    const struct
    {
        int code, kind;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {29, 2}, {30, 3}, {39, 3}, {40, 0}, {-1, 0}, {99, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(CompressionKindOf(c.code), c.kind) << c.code;
}

} // namespace
