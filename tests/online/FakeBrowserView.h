#pragma once
// A page view without an engine: it keeps a history of addresses and answers at once, so that
// the browser page's own rules can be tested without Qt WebEngine. Hosts ending in ".invalid"
// fail like an unreachable host.
#include <QList>

#include "online/BrowserView.h"

class FakeBrowserView : public TBrowserView
{
public:
    using TBrowserView::TBrowserView;

    void Navigate(const QUrl &url) override
    {
        navigations << url.toString();
        if (url.host().endsWith(QLatin1String(".invalid"))) {
            emit ProgressChanged(0, true);
            emit ProgressChanged(100, false);
            emit NavigationFailed(QString());
            return;
        }
        Push(url.toString(), QStringLiteral("Title of ") + url.toString(), QByteArray());
    }
    void ShowLocalPage(const QByteArray &html, const QUrl &baseUrl) override
    {
        lastBase = baseUrl;
        const int start = html.indexOf("<title>") + 7;
        Push(QStringLiteral("about:blank"), QString::fromUtf8(html.mid(start, html.indexOf("</title>") - start)), html);
    }
    QString Address() const override { return entries.isEmpty() ? QString() : entries.at(at).address; }
    QString Title() const override { return entries.isEmpty() ? QString() : entries.at(at).title; }
    QByteArray Html() const { return entries.isEmpty() ? QByteArray() : entries.at(at).html; }
    QIcon Icon() const override { return {}; }
    bool IsLoading() const override { return loading; }
    bool CanGoBack() const override { return at > 0; }
    bool CanGoForward() const override { return at + 1 < entries.size(); }
    void Back() override { Go(at - 1); }
    void Forward() override { Go(at + 1); }
    void Stop() override { ++stops; }
    void Reload() override { ++reloads; }
    int ZoomPercent() const override { return zoom; }
    void SetZoomPercent(int percent) override { zoom = std::clamp(percent, 25, 500); }
    void FindText(const QString &text, bool) override { emit FindFinished(Html().contains(text.toUtf8())); }
    void Print() override {}
    void RunEditCommand(EditCommand) override {}

    QStringList navigations;
    QUrl lastBase;
    bool loading = false;
    int stops = 0;
    int reloads = 0;
    int zoom = 100;

private:
    struct Entry
    {
        QString address;
        QString title;
        QByteArray html;
    };
    void Push(const QString &address, const QString &title, const QByteArray &html)
    {
        entries = entries.mid(0, at + 1);
        entries << Entry{address, title, html};
        at = int(entries.size()) - 1;
        Show();
    }
    void Go(int index)
    {
        if (index < 0 || index >= entries.size())
            return;
        at = index;
        Show();
    }
    void Show()
    {
        emit AddressChanged(Address());
        emit TitleChanged(Title());
        emit CommandStateChanged();
    }
    QList<Entry> entries;
    int at = -1;
};
