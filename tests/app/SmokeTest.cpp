#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(TestHarness, ProgramFolderIsIsolated)
{
    EXPECT_FALSE(qEnvironmentVariable("PELAGOR_HOME").isEmpty());
}
