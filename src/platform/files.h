// Files written whole or not at all, as the terminal's settings and pictures are: the new
// contents go to a temporary of the writer's own beside the file (NAME.new-XXXXXX, made
// afresh for every save, so nothing standing at a fixed name can change where they go), and
// the temporary is renamed over the file only when it is complete. A reader, another run in
// the same directory, or a kill at any moment sees the old file or the new one, never a mix.
// Saves in one directory exclude each other by an advisory lock on the directory.
#pragma once

#include <cstdio>
#include <string>

enum class FileLinks {
    replaced, // a link standing at the name is replaced by the file, never written through
    followed, // a link is kept, and the file it points to is replaced
};

struct Replacement {
    FILE *file = nullptr; // the new contents go here
    int error = 0;        // the system's error number of a failure
    // Inside: where the contents go and what they replace.
    int lock = -1;      // the directory, locked while the replacement is open
    std::string temp;   // the temporary, empty when the file is written in place
    std::string target; // the file replaced
};

// Where no temporary can be made beside the file (a directory the user may not add to).
enum class NoTemporary {
    write_in_place, // the file is written in place, as a plain write would
    fail,           // the save fails: a reader must never see a part of the file
};

// Opens the replacement of name. The new file takes the old one's permissions and owner;
// a new one gets the usual ones for a file the user makes. False, with error set, when it
// cannot be opened, or when name stands for something other than a regular file (or, with
// FileLinks::replaced, a link).
bool beginreplace(Replacement &r, const char *name, FileLinks links,
                  NoTemporary fallback = NoTemporary::write_in_place);

// Closes the new contents and puts them in place; false, with error set, when they could
// not all be written (the temporary is then removed and the old file stays as it was).
bool endreplace(Replacement &r);

// Removes the temporaries of earlier saves of these names in the working directory that a
// kill left behind. A save running beside it in another process holds the directory's lock,
// and then nothing is removed (the next start does it).
void removeleftovers(const char *const *names, int count);

// A settings save that failed (error: the system's error number), told to the host.
void settingsnotsaved(const char *name, int error);
