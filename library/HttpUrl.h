#pragma once
// Addresses read from DATs are stored as the DAT gives them, but the program only ever follows
// one that is a plain web address: this is the one check every user of such an address makes.
#include <QString>

// True for an absolute http:// or https:// address with a host and no blank or control
// character; false for anything else (file:, ftp:, javascript:, relative or empty texts).
bool IsHttpUrl(const QString &address);
