/*
 * Turns the window's state into setting texts and puts such texts back into the widgets. Binary
 * states pass through base64 both ways, while the column list and the view are plain text joined
 * by newlines. restore_columns has to run before restore_layout, because the header state waits
 * for the column set the model has at that moment. An empty setting leaves its part as it is.
 */
#include "app/window_memory.h"

#include "app/track_table_model.h"
#include "library/store/database.h"
#include "ui/sidebar/sidebar.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QSplitter>
#include <memory>

namespace window_memory {

namespace {

const QChar COLUMN_SEPARATOR = QLatin1Char('\n');
const QStringList RESTORED_VIEW_KINDS = {sidebar::LIBRARY_KIND, sidebar::RECENT_ADDED_KIND,
                                         sidebar::RECENT_PLAYED_KIND, sidebar::FAVOURITES_KIND,
                                         sidebar::PLAYLIST_KIND};

QByteArray read_bytes(const QString& key)
{
    return QByteArray::fromBase64(database::get_setting(key).toString().toLatin1());
}

QPair<QString, QString> bytes_text(const QString& key, const QByteArray& bytes)
{
    return {key, QString::fromLatin1(bytes.toBase64())};
}

// Restores the header once the model shows exactly the saved columns; a later column change by
// the user is left alone.
void restore_header_when_shown(QHeaderView* header, TrackTableModel* model, const QByteArray& state)
{
    const QStringList wanted = model->visible_columns();
    // connect returns the handle only after it has copied the lambda, so the copy reaches it
    // through shared storage.
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto try_restore = [header, model, state, wanted, connection] {
        if (model->shown_columns() != wanted)
            return;
        header->restoreState(state);
        QObject::disconnect(*connection);
    };
    *connection = QObject::connect(model, &TrackTableModel::dataLoaded, header, try_restore);
    // The columns may be shown already, with no further dataLoaded to wait for; the handle is set
    // by now, so this call can disconnect too.
    try_restore();
}

} // namespace

// A view of any other kind gives an empty text instead of no entry, so writing it replaces an
// older saved view.
Texts capture(const Parts& parts)
{
    const sidebar::Selection view = parts.sidebar->current_selection();
    return {bytes_text(GEOMETRY_KEY, parts.window->saveGeometry()),
            bytes_text(LAYOUT_KEY, parts.window->saveState()),
            bytes_text(SPLITTER_KEY, parts.splitter->saveState()),
            {COLUMNS_KEY, parts.model->visible_columns().join(COLUMN_SEPARATOR)},
            bytes_text(HEADER_KEY, parts.header->saveState()),
            {VIEW_KEY, RESTORED_VIEW_KINDS.contains(view.first)
                           ? view.first + COLUMN_SEPARATOR + view.second.toString()
                           : QString()}};
}

void restore_columns(TrackTableModel& model)
{
    const QString saved = database::get_setting(COLUMNS_KEY).toString();
    if (saved.isEmpty())
        return;
    // Names this version does not know are dropped; the model keeps its own when none is left.
    QStringList columns;
    // The saved order is kept and a repeated name counts once: Title, Year, Title gives Title,
    // Year.
    for (const QString& name : saved.split(COLUMN_SEPARATOR))
        for (const database::ColumnDef& column : database::ALL_COLUMNS())
            if (column.display_name == name && !columns.contains(name))
                columns << name;
    // Setting the columns starts a reload, so an identical list is skipped; a different order
    // counts as a change.
    if (!columns.isEmpty() && columns != model.visible_columns())
        model.set_visible_columns(columns);
}

void restore_layout(const Parts& parts)
{
    if (const QByteArray geometry = read_bytes(GEOMETRY_KEY); !geometry.isEmpty())
        parts.window->restoreGeometry(geometry);
    if (const QByteArray layout = read_bytes(LAYOUT_KEY); !layout.isEmpty())
        parts.window->restoreState(layout);
    if (const QByteArray sizes = read_bytes(SPLITTER_KEY); !sizes.isEmpty())
        parts.splitter->restoreState(sizes);
    if (const QByteArray header = read_bytes(HEADER_KEY); !header.isEmpty())
        restore_header_when_shown(parts.header, parts.model, header);
    // An empty text splits into one part, not two, and so selects nothing.
    const QStringList view = database::get_setting(VIEW_KEY).toString().split(COLUMN_SEPARATOR);
    if (view.size() == 2 && RESTORED_VIEW_KINDS.contains(view[0]))
        parts.sidebar->select_entry({view[0], view[1]});
}

} // namespace window_memory
