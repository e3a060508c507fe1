// The crash report "error.log": written for an exception that reaches the event loop (the
// program goes on) and for a fatal signal (the process ends as the signal ends it).
#include <QProcess>
#include <gtest/gtest.h>

#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

struct ChildRun
{
    QProcess::ExitStatus status;
    int code;
    QString home;
};

// Runs the crash in a process of its own, because a fatal signal would end the test program too.
// The fresh home folder receives the child's error.log, so no report from another run can be
// mistaken for it.
ChildRun RunChild(const QString &mode)
{
    const QString home = NewTempDir(QStringLiteral("crash"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PELAGOR_HOME"), home);
    // Qt's offscreen platform lets the child start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(PELAGOR_CRASH_CHILD), {mode});
    // The status and exit code mean something once the child has ended, hence the wait before they
    // are read.
    EXPECT_TRUE(child.waitForFinished(30000));
    return {child.exitStatus(), child.exitCode(), home};
}

} // namespace

TEST(CrashReport, ExceptionInASlotIsReportedAndDropped)
{
    const ChildRun run = RunChild(QStringLiteral("exception"));
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 0) << "the program went on after the exceptions";
    const QString report = QString::fromUtf8(ReadFile(run.home + QStringLiteral("/error.log")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("Pelagor 0.049 crash report\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("second failure in a slot")));
    // The second report replaces the first in the same file and is not added behind it.
    EXPECT_FALSE(report.contains(QStringLiteral("first failure"))) << "only the last report is kept";
}

TEST(CrashReport, FatalSignalIsReportedAndEndsTheProcess)
{
    const ChildRun run = RunChild(QStringLiteral("segv"));
    // On Unix, CrashExit means that a signal ended the child, so writing the report must not turn
    // the crash into an ordinary exit.
    EXPECT_EQ(run.status, QProcess::CrashExit);
    const QString report = QString::fromUtf8(ReadFile(run.home + QStringLiteral("/error.log")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("Pelagor 0.049 crash report\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Fatal signal 11: SIGSEGV")));
    EXPECT_TRUE(report.contains(QStringLiteral("Call stack:")));
}
