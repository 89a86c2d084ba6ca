// Looks at library.db before the window opens. A library from a newer release is shown
// read-only, with a word to the user; a damaged or unreadable one is either kept aside under a
// dated name, so that a new library can start, or left exactly as it is while the program quits.
#pragma once

class Prompts;

namespace library_startup {

enum class Outcome {
    Start, // the window may open
    Quit,  // the user chose to quit; nothing was changed
};

Outcome prepare_library(Prompts& prompts);

} // namespace library_startup
