#include "scanner/Rebuild.h"

#include "scanner/ScanRun.h"

bool RebuildRecognisedFile(TScanRun &, const TRebuildRequest &)
{
    return true;
}

void InstallRebuild()
{
    RebuildFileHook = [](TScanRun &run, const QString &path, int kind) {
        TRebuildRequest request;
        request.File = path;
        request.Kind = kind;
        return RebuildRecognisedFile(run, request);
    };
}
