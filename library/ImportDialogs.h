#pragma once
// The import's answerer that asks the user through the new-DAT and update-profile dialogs, and
// shows the import's status line in the processing window.
#include "library/ImportAnswers.h"

#include <QString>

class QTimer;

class TDialogImportAnswerer : public TImportAnswerer
{
public:
    ~TDialogImportAnswerer() override;
    int AskNewDat(const QString &caption, const QString &formatLetter, TDatHeader &header) override;
    qint64 AskUpdateProfile(const QString &formatLetter, TDatHeader &header, const QList<TProfileMatch> &matches,
                            bool &keepFolder) override;
    // Paints the line now and keeps a 250 ms timer painting it (the counter moves between the
    // changes of the text) until the text is emptied.
    void StatusChanged() override;
    void ProfileReplaced(qint64 profileId) override;

private:
    void PaintStatus();

    QTimer *timer = nullptr;
};

// Installs the dialog answerer for every import of the program.
void InstallImportDialogs();
