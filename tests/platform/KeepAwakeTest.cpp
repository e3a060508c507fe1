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
    ASSERT_TRUE(SetKeepAwakeRequest(true));
    const QStringList held = awake->heldWhat.split(QLatin1Char(':'));
    for (const char *what : {"shutdown", "sleep", "idle"})
        EXPECT_TRUE(held.contains(QLatin1String(what))) << what << " in " << awake->heldWhat.toStdString();
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
    EXPECT_TRUE(SetKeepAwakeRequest(false));
    EXPECT_TRUE(awake->heldWhat.isEmpty());

    awake->shutdownRefused = true;
    EXPECT_TRUE(SetKeepAwakeRequest(true));
    EXPECT_TRUE(KeepAwakeHeld());
    EXPECT_EQ(awake->heldWhat, QStringLiteral("sleep:idle"));
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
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
