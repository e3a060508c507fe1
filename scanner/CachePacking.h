#pragma once
// Packing the scan cache work file into its zip.
#include <QString>

// Packs the work file CacheFolder() + "cache", when it holds more than 10 bytes, into a new zip
// at archivePath with the one member "cache" at maximum compression. The new zip replaces an
// existing one only once it is completely written and flushed; on any failure the old archive
// stays. The work file is deleted in every case. True when a new archive is in place.
bool PackCacheFile(const QString &archivePath);
