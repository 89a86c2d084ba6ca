// Fills the Local and Favourites category lists from the store without holding up the window:
// each request reads the values on a short-lived worker thread, and the answer fills its panel
// when it arrives. A panel remembers only its newest request (by a request token), so an answer
// overtaken by a later request for the same panel is dropped, whichever of them arrives first;
// an answer for a panel that has gone meanwhile is dropped as well. Until the answer arrives a
// panel keeps the rows it has. A long answer fills its list a part at a time, giving the event
// loop back between the parts, so that the window keeps painting and answering the user.
#pragma once

#include "library/media/worker_handle.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class CategoryPanel;

namespace database {
struct CategoryValue;
}

namespace category_loader {

// Rows added to a list in one pass of the event loop (a few milliseconds of the window's time).
inline constexpr qsizetype FILL_STEP_ROWS = 5000;

// What one list shows: a Local or Favourites category among the tracks that the search
// (`filter` in `search_category`) matches.
struct Request {
    QString marker;
    QString field;
    QString filter;
    QString search_category;
};

// Reads a request's values; runs on the worker and reports a failure by throwing.
using Read = std::function<QList<database::CategoryValue>(const Request& request)>;

// The store's read for a request (the default).
QList<database::CategoryValue> read_from_store(const Request& request);

} // namespace category_loader

class CategoryLoader : public QObject {
    Q_OBJECT

public:
    // Called on the window's thread once an answer has filled its panel; `recheck` tells whether
    // a request since the last fill asked for the chosen value to be looked for again.
    using Filled = std::function<void(CategoryPanel* panel, bool recheck)>;

    explicit CategoryLoader(Filled filled, QObject* parent = nullptr,
                            category_loader::Read read = category_loader::read_from_store);
    ~CategoryLoader() override;

    // Asks for the panel's values; a request still to be answered for the panel is overtaken.
    // `recheck` is kept until a fill of this panel reports it.
    void request(CategoryPanel* panel, const category_loader::Request& request,
                 bool recheck = false);
    // Whether a request is still to be answered, a worker still reads or a list is still being
    // filled.
    bool is_loading() const;

private:
    struct Pending {
        qint64 token = 0;
        bool recheck = false;
    };

    // An answer being put into its list, part by part.
    struct Fill {
        qint64 token = 0;
        QString field;
        std::shared_ptr<const sidebar_tree::ValueList> values;
        qsizetype next_row = 0;
        bool recheck = false;
    };

    void _on_answer(CategoryPanel* panel, qint64 token, const QString& field,
                    std::shared_ptr<const sidebar_tree::ValueList> values);
    void _fill_step(const QPointer<CategoryPanel>& panel, qint64 token);
    void _on_failure(CategoryPanel* panel, qint64 token, const QString& field,
                     const QString& message);

    Filled _filled;
    category_loader::Read _read;
    qint64 _last_token = 0;
    // The newest request of each panel whose answer is still to come.
    QHash<const CategoryPanel*, Pending> _pending;
    // The answer each panel is being filled with, while its rows are still being added.
    QHash<const CategoryPanel*, Fill> _filling;
    // The panels whose going is watched, so that their requests are forgotten with them.
    QSet<const CategoryPanel*> _watched;
    // A read is short; waiting for one still running when the sidebar goes keeps the store from
    // being read after the window has gone.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Wait}};
};
