/*
 * Bridges SQLite's C callbacks to the text_folding functions. register_on() installs one collation
 * and two functions on a connection; SQLite then calls them while it runs statements. They are
 * entered from C code, so running out of memory is caught inside the callbacks that may allocate.
 */
#include "library/store/sql_text_functions.h"

#include "library/store/sqlite_db.h"
#include "library/store/text_folding.h"

#include <array>
#include <memory>
#include <new>
#include <sqlite3.h>

namespace sql_text_functions {

namespace {

constexpr int TEXT_FUNCTION_FLAGS = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
constexpr int ANY_NUMBER_OF_ARGUMENTS = -1;

// The text is fetched before its length, because sqlite3_value_text() may convert the value and
// sqlite3_value_bytes() then counts the converted UTF-8. SQL NULL gives an empty view.
std::string_view text_of(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, std::size_t(sqlite3_value_bytes(value)))
                : std::string_view();
}

int natural_order(void* /*context*/, int size_a, const void* a, int size_b, const void* b)
{
    const std::string_view text_a(static_cast<const char*>(a), std::size_t(size_a));
    const std::string_view text_b(static_cast<const char*>(b), std::size_t(size_b));
    try {
        // A collation has no way to report an error to SQLite, so a result must be returned even
        // when folding fails.
        return text_folding::compare(text_a, text_b);
    } catch (const std::bad_alloc&) {
        // Out of memory while building a fold table: bytes still give a consistent order.
        return text_a.compare(text_b);
    }
}

void search_match(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // Registered for any number of arguments, so SQLite does not reject an empty list itself.
    if (argc < 1) {
        sqlite3_result_null(context);
        return;
    }
    try {
        // The search text is the same for every row of a statement, so its words are kept with
        // the statement and split only once.
        auto* words = static_cast<text_folding::SearchWords*>(sqlite3_get_auxdata(context, 0));
        std::unique_ptr<text_folding::SearchWords> made;
        if (words == nullptr) {
            made = std::make_unique<text_folding::SearchWords>(
                QString::fromUtf8(QByteArrayView(text_of(argv[0]))));
            words = made.get();
        }
        std::array<std::optional<std::string_view>, text_folding::SearchWords::MAX_FIELDS> fields;
        const std::size_t count = std::min(std::size_t(argc - 1), fields.size());
        for (std::size_t i = 0; i < count; ++i) {
            // Field i is argument i + 1, after the search text. A null field stays absent instead
            // of becoming empty text.
            if (sqlite3_value_type(argv[i + 1]) != SQLITE_NULL)
                fields[i] = text_of(argv[i + 1]);
        }
        // A null or blank search text yields no words, and matches() is then true for every row.
        sqlite3_result_int(context, words->matches(std::span(fields.data(), count)) ? 1 : 0);
        // Last: SQLite may free the words at once when it cannot keep them.
        if (made) {
            sqlite3_set_auxdata(context, 0, made.release(), [](void* kept) {
                delete static_cast<text_folding::SearchWords*>(kept);
            });
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void is_blank(sqlite3_context* context, int /*argc*/, sqlite3_value** argv)
{
    // Numbers and blobs give 0, even a zero-length blob, because only null and text can be blank
    // here.
    const int type = sqlite3_value_type(argv[0]);
    const bool blank =
        type == SQLITE_NULL || (type == SQLITE_TEXT && text_folding::is_blank(text_of(argv[0])));
    sqlite3_result_int(context, blank ? 1 : 0);
}

void check(sqlite3* db, int rc)
{
    // The message is that of the connection's latest call, so it has to be read before another one
    // is made.
    if (rc != SQLITE_OK)
        throw StoreError(sqlite3_errmsg(db));
}

} // namespace

void register_on(sqlite3* db)
{
    check(db, sqlite3_create_collation_v2(db, NATURAL_ORDER, SQLITE_UTF8, nullptr, natural_order,
                                          nullptr));
    check(db,
          sqlite3_create_function_v2(db, SEARCH_MATCH, ANY_NUMBER_OF_ARGUMENTS, TEXT_FUNCTION_FLAGS,
                                     nullptr, search_match, nullptr, nullptr, nullptr));
    check(db, sqlite3_create_function_v2(db, IS_BLANK, 1, TEXT_FUNCTION_FLAGS, nullptr, is_blank,
                                         nullptr, nullptr, nullptr));
}

} // namespace sql_text_functions
