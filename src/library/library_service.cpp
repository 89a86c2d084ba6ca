/*
 * Initializes the database on construction; an exception thrown there reaches the caller.
 */
#include "library/library_service.h"

#include "library/database.h"

LibraryService::LibraryService()
{
    database::initialize();
}
