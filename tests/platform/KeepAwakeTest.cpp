#include "platform/KeepAwake.h"

#include <gtest/gtest.h>

namespace {

class KeepAwakeTest : public ::testing::Test
{
protected:
    void SetUp() override { awake = UseDryRunKeepAwake(); }
    void TearDown() override { SetKeepAwakeBackend(nullptr); }
    DryRunKeepAwake *awake = nullptr;
};

// Counts what happens to it even after the service has dropped it.
struct CountingBackend : KeepAwakeBackend
{
    explicit CountingBackend(int *releases) : releases(releases) {}
    bool Acquire(const QString &, const QString &, const QString &) override { return true; }
    void Release() override { ++*releases; }
    int *releases;
};

} // namespace

TEST_F(KeepAwakeTest, RequestIsHeldUntilCleared)
{
    EXPECT_FALSE(KeepAwakeRequested());
    EXPECT_TRUE(SetKeepAwakeRequest(true));
    EXPECT_TRUE(SetKeepAwakeRequest(true));
    EXPECT_TRUE(KeepAwakeRequested());
    EXPECT_TRUE(KeepAwakeHeld());
    EXPECT_TRUE(awake->held);
    EXPECT_EQ(awake->acquireCalls, 1) << "a held inhibitor is not asked for twice";

    EXPECT_TRUE(SetKeepAwakeRequest(false));
    EXPECT_TRUE(SetKeepAwakeRequest(false));
    EXPECT_FALSE(KeepAwakeRequested());
    EXPECT_FALSE(awake->held);
    EXPECT_EQ(awake->releaseCalls, 1);
    EXPECT_EQ(awake->requests, (QList<bool>{true, true, false, false}));
}

// While a job runs the inhibitor also holds off a power-off or reboot (logind refuses them in
// "block" mode); a system that does not let this user block a shutdown still keeps it awake.
TEST_F(KeepAwakeTest, HeldRequestRefusesPowerOffAndRebootToo)
{
    ASSERT_TRUE(SetKeepAwakeRequest(true, KeepAwakeReach::Job));
    const QStringList held = awake->heldWhat.split(QLatin1Char(':'));
    for (const char *what : {"shutdown", "sleep", "idle"})
        EXPECT_TRUE(held.contains(QLatin1String(what))) << what << " in " << awake->heldWhat.toStdString();
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
    EXPECT_TRUE(SetKeepAwakeRequest(false));
    EXPECT_TRUE(awake->heldWhat.isEmpty());

    awake->shutdownRefused = true;
    EXPECT_TRUE(SetKeepAwakeRequest(true, KeepAwakeReach::Job));
    EXPECT_TRUE(KeepAwakeHeld());
    EXPECT_EQ(awake->heldWhat, QStringLiteral("sleep:idle"));
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
}

// Outside a job the program only keeps the system from falling asleep by itself: the user's own
// suspend, power-off and reboot go through. A job widens what is held and its end gives it all
// back; an idle request during a job leaves the job's inhibitor alone.
TEST_F(KeepAwakeTest, OnlyAJobHoldsOffTheUsersSuspend)
{
    struct Step
    {
        const char *what;
        bool wanted;
        KeepAwakeReach reach;
        const char *heldWhat; // "" when nothing is held
    };
    const Step steps[] = {
        {"start-up", true, KeepAwakeReach::Idle, "idle"},
        {"settings applied again", true, KeepAwakeReach::Idle, "idle"},
        {"a job starts", true, KeepAwakeReach::Job, "shutdown:sleep:idle"},
        {"settings applied during the job", true, KeepAwakeReach::Idle, "shutdown:sleep:idle"},
        {"the job ends", false, KeepAwakeReach::Idle, ""},
        {"settings applied while idle", true, KeepAwakeReach::Idle, "idle"},
        {"the next job", true, KeepAwakeReach::Job, "shutdown:sleep:idle"},
        {"its end", false, KeepAwakeReach::Idle, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_TRUE(SetKeepAwakeRequest(step.wanted, step.reach));
        EXPECT_EQ(awake->heldWhat, QLatin1String(step.heldWhat));
        EXPECT_EQ(awake->held, !QByteArray(step.heldWhat).isEmpty());
        if (awake->held)
            EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
        EXPECT_EQ(KeepAwakeHeld(), awake->held);
    }
    EXPECT_EQ(awake->acquireCalls, 4) << "a request that is held already is not asked for again";

    // A system that refuses a shutdown inhibitor to this user: the job still keeps it from sleeping.
    awake->shutdownRefused = true;
    ASSERT_TRUE(SetKeepAwakeRequest(true));
    EXPECT_TRUE(SetKeepAwakeRequest(true, KeepAwakeReach::Job));
    EXPECT_EQ(awake->heldWhat, QStringLiteral("sleep:idle"));
    // One that offers nothing beyond idle: the job keeps at least that and says it got less.
    SetKeepAwakeRequest(false);
    struct IdleOnly : KeepAwakeBackend
    {
        bool Acquire(const QString &what, const QString &, const QString &) override
        {
            held = what == QLatin1String("idle") ? what : QString();
            return !held.isEmpty();
        }
        void Release() override { held.clear(); }
        QString held;
    };
    auto idleOnly = std::make_unique<IdleOnly>();
    IdleOnly *system = idleOnly.get();
    SetKeepAwakeBackend(std::move(idleOnly));
    EXPECT_FALSE(SetKeepAwakeRequest(true, KeepAwakeReach::Job));
    EXPECT_EQ(system->held, QStringLiteral("idle"));
    EXPECT_TRUE(KeepAwakeHeld());
    EXPECT_TRUE(SetKeepAwakeRequest(false));
    EXPECT_TRUE(system->held.isEmpty());
}

TEST_F(KeepAwakeTest, UnavailableServiceIsReportedNotFatal)
{
    awake->available = false;
    EXPECT_FALSE(SetKeepAwakeRequest(true));
    EXPECT_TRUE(KeepAwakeRequested()) << "the program's wish is still known";
    EXPECT_FALSE(KeepAwakeHeld());
    awake->available = true;
    EXPECT_TRUE(SetKeepAwakeRequest(true)) << "asked again, it is tried again";
    EXPECT_TRUE(KeepAwakeHeld());
}

TEST_F(KeepAwakeTest, ReplacingTheBackendGivesTheInhibitorBack)
{
    int releases = 0;
    SetKeepAwakeBackend(std::make_unique<CountingBackend>(&releases));
    ASSERT_TRUE(SetKeepAwakeRequest(true));
    UseDryRunKeepAwake();
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(KeepAwakeRequested());
}

TEST_F(KeepAwakeTest, LogindWithoutSystemBusIsNotAvailable)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pelagor-test-bus");
    SetKeepAwakeBackend(nullptr);
    EXPECT_FALSE(SetKeepAwakeRequest(true));
    EXPECT_FALSE(KeepAwakeHeld());
    EXPECT_TRUE(SetKeepAwakeRequest(false));
}
