#include "platform/db/SqliteFunctions.h"

#include <QString>
#include <sqlite3.h>

namespace {

void UpperFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc != 1)
        return;
    sqlite3_value *value = argv[0];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        sqlite3_result_null(context);
        return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        sqlite3_result_value(context, value);
        return;
    default:
        break;
    }
    const auto *text = static_cast<const char16_t *>(sqlite3_value_text16(value));
    const int bytes = sqlite3_value_bytes16(value);
    const QString upper = QString::fromUtf16(text, bytes / 2).toUpper();
    sqlite3_result_text16(context, upper.utf16(), int(upper.size() * 2), SQLITE_TRANSIENT);
}

int CompareCaseInsensitive(void *, int lengthA, const void *a, int lengthB, const void *b)
{
    // Registered for UTF-16 so that SQLite hands over texts QString can wrap without decoding.
    const QStringView left(static_cast<const char16_t *>(a), lengthA / 2);
    const QStringView right(static_cast<const char16_t *>(b), lengthB / 2);
    return left.compare(right, Qt::CaseInsensitive);
}

// The same order over UTF-8 texts, as the program's databases store them: SQLite would otherwise
// convert both texts to UTF-16 for every comparison of a sort. Up to the first difference a plain
// ASCII prefix compares as its case-folded bytes; anything else is decoded and compared as above.
int CompareCaseInsensitiveUtf8(void *, int lengthA, const void *a, int lengthB, const void *b)
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    const int common = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < common; ++i) {
        unsigned cx = x[i], cy = y[i];
        if ((cx | cy) >= 0x80) {
            const QString left = QString::fromUtf8(reinterpret_cast<const char *>(x), lengthA);
            const QString right = QString::fromUtf8(reinterpret_cast<const char *>(y), lengthB);
            return left.compare(right, Qt::CaseInsensitive);
        }
        if (cx >= 'A' && cx <= 'Z')
            cx += 'a' - 'A';
        if (cy >= 'A' && cy <= 'Z')
            cy += 'a' - 'A';
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return lengthA == lengthB ? 0 : lengthA < lengthB ? -1 : 1;
}

} // namespace

bool RegisterUnicodeFunctions(sqlite3 *db)
{
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    bool ok = sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, UpperFunction, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
    ok = sqlite3_create_collation_v2(db, CaseInsensitiveCollation, SQLITE_UTF16_ALIGNED, nullptr,
                                     CompareCaseInsensitive, nullptr) == SQLITE_OK && ok;
    ok = sqlite3_create_collation_v2(db, CaseInsensitiveCollation, SQLITE_UTF8, nullptr, CompareCaseInsensitiveUtf8,
                                     nullptr) == SQLITE_OK && ok;
    return ok;
}
