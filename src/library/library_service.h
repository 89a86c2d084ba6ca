// The library's entry point for scanning: constructing it makes sure the store exists and is
// migrated; it holds no state of its own between calls.
#pragma once

class LibraryService {
public:
    LibraryService();
};
