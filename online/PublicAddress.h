#pragma once
// The own public IPv4 address, as one of two outside lookup services reports it.
#include <QString>

// Asks jsonService + "/json" first (a line whose second '"'-separated field is "IP" offers its
// fourth field), then pageService (the text between "<b>" and "</b>" on a line that holds
// "YOUR CLIENT IP:"). An empty address skips that service. Empty when neither gives a valid
// address. Blocks: call it from a worker thread.
QString GetPublicIP(const QString &jsonService, const QString &pageService);

// The two readers on a downloaded text, apart for tests.
QString PublicIpFromJson(const QByteArray &text);
QString PublicIpFromPage(const QByteArray &text);
