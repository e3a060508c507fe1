#pragma once
// A scan-run host for tests: records the log, the questions and the status lines, and answers
// each decision kind as scripted.
#include "app/LangTexts.h"
#include "scanner/ScanRun.h"

#include <map>
#include <vector>

namespace pelagor::test {

struct TLoggedEntry
{
    int kind;
    int icon;
    QString message;
    QString detail;
};

class TScriptedRunHost : public TScanRunHost
{
public:
    std::vector<TLoggedEntry> log;
    std::vector<std::pair<int, QString>> questions;
    QStringList statuses;
    std::map<int, int> answers; // per decision kind (2, 1, 0, -1); missing kinds answer 0

    void Log(int kind, int icon, const QString &message, const QString &detail) override
    {
        if (qEnvironmentVariableIsSet("SCANRUN_TEST_LOG"))
            qInfo("%d %d %s | %s", kind, icon, qPrintable(message), qPrintable(detail));
        log.push_back({kind, icon, message, detail});
    }
    int AskDecision(const QString &question, int kind) override
    {
        questions.push_back({kind, question});
        const auto it = answers.find(kind);
        return it == answers.end() ? 0 : it->second;
    }
    void ShowStatus(const QString &text) override { statuses.append(text); }

    // Entries whose message starts with the text, of the kind and icon (-1 / -2: any).
    int Count(int textId, int kind = -1, int icon = -2) const
    {
        int n = 0;
        for (const TLoggedEntry &e : log)
            if (e.message.startsWith(GetLangText(textId)) && (kind < 0 || e.kind == kind) && (icon == -2 || e.icon == icon))
                ++n;
        return n;
    }
    std::vector<int> QuestionKinds() const
    {
        std::vector<int> kinds;
        for (const auto &q : questions)
            kinds.push_back(q.first);
        return kinds;
    }
};

} // namespace pelagor::test
