#pragma once
// The import's answerer that asks the user through the new-DAT and update-profile dialogs, and
// shows the import's status line in the processing window.
#include "library/ImportAnswers.h"

class TDialogImportAnswerer : public TImportAnswerer
{
public:
    int AskNewDat(const QString &caption, const QString &formatLetter, TDatHeader &header) override;
    qint64 AskUpdateProfile(const QString &formatLetter, TDatHeader &header, const QList<TProfileMatch> &matches,
                            bool &keepFolder) override;
    void StatusChanged() override;
};

// Installs the dialog answerer for every import of the program.
void InstallImportDialogs();
