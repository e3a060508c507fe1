// The run's closing TorrentZip / Torrent7z step over its roots. It comes after the point where
// the run can no longer be stopped, so the pass is not given a stop request.
#include "scanner/ScanRun.h"

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "scanner/TorrentPass.h"

void TScanRun::RunTorrentStep()
{
    if (!p.TorrentZip && !p.Torrent7z)
        return;
    if (archivesAsRoms) {
        // Rewriting would change the ROMs themselves.
        Log(lekWarning, -1, GetLangText(374), QString());
        return;
    }
    if (p.TorrentZip) {
        ShowStep(205);
        TorrentPassOptions options;
        options.torrentZip = true;
        RunTorrentPass(roots, options);
    }
    if (p.Torrent7z) {
        ShowStep(367);
        TorrentPassOptions options;
        options.torrent7z = true;
        RunTorrentPass(roots, options);
    }
}
