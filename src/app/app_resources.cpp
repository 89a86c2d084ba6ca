#include "app/app_resources.h"

#include <QtGlobal>

// The resources live in a static library, so their registration has to be pulled in by hand.
static void init_resources()
{
    Q_INIT_RESOURCE(resources);
}

QString resource_path(const QString& filename)
{
    static const bool initialised = (init_resources(), true);
    Q_UNUSED(initialised);
    return QStringLiteral(":/") + filename;
}
