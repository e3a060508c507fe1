// Stand-ins for the few program calls the run state uses, so that the bridge test builds on its
// own under ThreadSanitizer without the whole program:
//   g++ -std=c++20 -fsanitize=thread -g -O1 -fPIC -I. $(pkg-config --cflags Qt6Widgets) \
//       scanner/ScanRunState.cpp tests/scanner/ScanBridgeTest.cpp tests/tsan/BridgeStubs.cpp \
//       $(pkg-config --libs Qt6Core) -lgtest -o /tmp/bridge-tsan && /tmp/bridge-tsan
#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <gtest/gtest.h>

std::atomic<int> SharedAnswer{2};
std::atomic<int> WorkerRunning{0};

QString GetLangText(int id)
{
    return QStringLiteral("text %1").arg(id);
}

int AskQuestion(const QString &, bool)
{
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
