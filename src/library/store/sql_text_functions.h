// The SQL side of text folding, registered on every connection the store opens: the collation
// the library orders its names by, the search test and the blank-name test. All three are
// deterministic, so SQLite may work them out once per value and use them anywhere.
#pragma once

struct sqlite3;

namespace sql_text_functions {

// Collation: "x COLLATE natural_order" orders texts folded, accents beside their base letter and
// letter case ignored, with equal folds ordered by their bytes (text_folding::compare).
inline constexpr char NATURAL_ORDER[] = "natural_order";
// search_match(text, field, ...): 1 when every word of `text` is part of at least one field (a
// null field matches nothing), folded as above; "%" and "_" are plain characters.
inline constexpr char SEARCH_MATCH[] = "search_match";
// is_blank(x): 1 for null, empty or white-space-only text, else 0.
inline constexpr char IS_BLANK[] = "is_blank";

// Registers the three on `db`; throws StoreError with SQLite's message when it cannot.
void register_on(sqlite3* db);

} // namespace sql_text_functions
