#include "ui/sidebar/category_loader.h"

#include "library/media/store_task_worker.h"
#include "library/store/database.h"
#include "ui/sidebar/category_panel.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lc_sidebar)

namespace category_loader {

QList<database::CategoryValue> read_from_store(const Request& request)
{
    return database::get_distinct_values(request.field, request.marker == sidebar::FAV_MARKER,
                                         request.filter, request.search_category,
                                         database::YearReading::LeadingYear);
}

} // namespace category_loader

using category_loader::Request;

CategoryLoader::CategoryLoader(Filled filled, QObject* parent, category_loader::Read read)
    : QObject(parent)
    , _filled(std::move(filled))
    , _read(std::move(read))
{}

CategoryLoader::~CategoryLoader()
{
    _workers.stop_all();
}

void CategoryLoader::request(CategoryPanel* panel, const Request& request, bool recheck)
{
    const qint64 token = ++_last_token;
    if (!_watched.contains(panel)) {
        _watched.insert(panel);
        connect(panel, &QObject::destroyed, this, [this, panel] {
            _watched.remove(panel);
            _pending.remove(panel);
            _filling.remove(panel);
        });
    }
    Pending& pending = _pending[panel];
    pending.token = token;
    pending.recheck = pending.recheck || recheck;

    // The rows, letter index and payloads are made on the worker too; the window only makes the
    // list's items.
    auto answer = std::make_shared<sidebar_tree::ValueList>();
    auto* worker = new StoreTaskWorker(
        [read = _read, request, answer] {
            *answer = sidebar_tree::local_value_list(request.marker, request.field, read(request));
        },
        this);
    const QPointer<CategoryPanel> target(panel);
    connect(worker, &StoreTaskWorker::done, this, [this, target, token, request, answer] {
        // Moved out, so that the list's values live as long as its fill and no longer.
        _on_answer(target, token, request.field,
                   std::make_shared<const sidebar_tree::ValueList>(std::exchange(*answer, {})));
    });
    connect(worker, &StoreTaskWorker::error, this,
            [this, target, token, request](const QString& message) {
                _on_failure(target, token, request.field, message);
            });
    _workers.start(worker);
}

bool CategoryLoader::is_loading() const
{
    return !_pending.isEmpty() || !_filling.isEmpty() || _workers.running_count() > 0;
}

void CategoryLoader::_on_answer(CategoryPanel* panel, qint64 token, const QString& field,
                                std::shared_ptr<const sidebar_tree::ValueList> values)
{
    if (panel == nullptr)
        return; // closed or rebuilt away meanwhile
    const auto pending = _pending.constFind(panel);
    if (pending == _pending.cend() || pending->token != token)
        return; // overtaken by a newer request for this panel
    // A fill still under way for an older answer stops here: its next step finds this one.
    _filling.insert(panel, Fill{.token = token,
                                .field = field,
                                .values = std::move(values),
                                .next_row = 0,
                                .recheck = pending->recheck});
    _pending.erase(pending);
    sidebar_tree::clear_rows(panel);
    _fill_step(panel, token);
}

void CategoryLoader::_fill_step(const QPointer<CategoryPanel>& panel, qint64 token)
{
    if (panel.isNull())
        return;
    const auto fill = _filling.find(panel);
    if (fill == _filling.end() || fill->token != token)
        return; // a newer answer fills the list now
    const sidebar_tree::ValueList& values = *fill->values;
    const qsizetype end =
        std::min(fill->next_row + category_loader::FILL_STEP_ROWS, values.rows.size());
    sidebar_tree::append_rows(panel, values, fill->next_row, end);
    fill->next_row = end;
    if (end < values.rows.size()) {
        QTimer::singleShot(0, this, [this, panel, token] { _fill_step(panel, token); });
        return;
    }
    sidebar_tree::set_up_rail(panel, fill->field, values);
    Fill done = _filling.take(panel);
    // Tens of thousands of rows' values are freed off the window's thread.
    QThreadPool::globalInstance()->start(
        [dropped = std::move(done.values)]() mutable { dropped.reset(); });
    _filled(panel, done.recheck);
}

void CategoryLoader::_on_failure(CategoryPanel* panel, qint64 token, const QString& field,
                                 const QString& message)
{
    if (panel == nullptr)
        return;
    const auto pending = _pending.constFind(panel);
    if (pending == _pending.cend() || pending->token != token)
        return;
    _pending.erase(pending);
    // The list keeps what it showed: nothing is known to have gone from it.
    qCWarning(lc_sidebar) << "Could not read the" << field << "values:" << message;
}
