// The diagnostic log of the remote subsystem ("orvella.remote").
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRemote)
