#pragma once
// Functions and collations that every connection of the program gets, so that SQL text and
// indexes compare names the way the rest of the program does (Unicode-aware, via QString).
struct sqlite3;

// The name of the case-insensitive collation: "COLLATE UNOCASE" in SQL and index definitions.
inline constexpr const char *CaseInsensitiveCollation = "UNOCASE";

// Registers UPPER(text) (Unicode upper-casing, replacing SQLite's ASCII-only one) and the
// UNOCASE collation on the connection. Returns false when SQLite refused one of them.
bool RegisterUnicodeFunctions(sqlite3 *db);
