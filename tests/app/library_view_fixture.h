// What both library-view test files share: the small library they browse and the wait for the
// table's asynchronous loads.
#pragma once

#include "app/track_table_model.h"
#include "library/store/database.h"
#include "support/library_fixtures.h"

#include <QTest>
#include <gtest/gtest.h>

namespace library_view_fixture {

inline constexpr int LOAD_WAIT_MS = 5000;

// Four tracks, three albums: "Alpha" has two ("Zeta song", "Beta song"), "Bravo" has "Alpha tune"
// and "Charlie" has "Gamma".
inline void insert_small_library()
{
    database::insert_tracks({
        catalogued_track("/m/a1.mp3", "Alpha", "First", "Zeta song", "1999", "Rock"),
        catalogued_track("/m/a2.mp3", "Alpha", "First", "Beta song", "1999", "Rock"),
        catalogued_track("/m/b1.mp3", "Bravo", "Second", "Alpha tune", "2001", "Jazz"),
        catalogued_track("/m/c1.mp3", "Charlie", "Third", "Gamma", "2005", "Pop"),
    });
}

// Waits until the model shows `rows` rows, then asserts that it does.
inline void wait_for_rows(const TrackTableModel& model, int rows)
{
    for (int waited = 0; model.rowCount() != rows && waited < LOAD_WAIT_MS; waited += 10)
        QTest::qWait(10);
    ASSERT_EQ(model.rowCount(), rows);
}

} // namespace library_view_fixture
