#pragma once
// Where the passwords of the servers list are kept. The list's Password column only holds a
// reference: "pgx-keyring:" and a token for a password kept by the desktop's secret service,
// or, where no secret service answers, "pgx-secret:" and a token for one kept in a file of the
// program folder that only the user can read (mode 0600). A column value without either prefix
// is a plain password written by an older list and is used as it is.
#include <QString>

// The file: program folder + "servers.pwd".
QString ServerPasswordFile();
// Stores the password and returns the value for the Password column (empty for an empty
// password); empty as well when it could not be stored.
QString StoreServerPassword(const QString &password);
// The plain password for a Password column value.
QString ServerPasswordFromColumn(const QString &column);
// Forgets the password a column value refers to.
void ForgetServerPassword(const QString &column);
// A short sentence for the window: where passwords are kept.
QString ServerPasswordStorageNote();
