/*
 * Defines the logging category that the remote code writes its diagnostics to.
 */
#include "remote/remote_log.h"

Q_LOGGING_CATEGORY(lcRemote, "orvella.remote")
