/*
 * Routes the directories maker through MainHooks, so callers need no scanner header.
 */
#include "scanner/ScanWindowHooks.h"

#include "app/MainHooks.h"
#include "scanner/Udirmaker.h"

void InstallScanWindowHooks()
{
    MainHooks.ShowDirectoriesMaker = [] { ShowDirectoriesMaker(); };
}
