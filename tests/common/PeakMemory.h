#pragma once
#include <QtGlobal>
#include <functional>

namespace pelagor::test {
// How far the process's peak resident memory rose above what it held before run (KiB): the
// kernel's peak mark is reset first, so an earlier test's peak does not hide this one's.
qint64 PeakMemoryGrowthKb(const std::function<void()> &run);
}
