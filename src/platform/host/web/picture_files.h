// The PNGs of --png-dir as the web server hands them out: only plain names of files directly
// in that directory, opened so that a link out of it is never followed.
#pragma once

#include <string>

namespace host::web {

// A name the server serves: letters, digits, '-', '_', '+' and '.', not beginning with a
// dot, ending in ".png". No '/', no "..", no '%' (the name is taken after one decoding, so
// a second encoding is refused too), no NUL.
bool picture_name_ok(const std::string &name);

// The *.png files directly in dir as a JSON array, newest first: {"name","bytes","time"}
// (time: the file's modification, ISO 8601 UTC).
std::string picture_list_json(const std::string &dir);

// The file's descriptor (read-only, not following a link, a regular file directly in dir),
// or -1.
int open_picture(const std::string &dir, const std::string &name);
// A file the station wrote (a path the events gave), opened the same way; -1 when it is not
// a regular file any more.
int open_written_png(const std::string &path);

} // namespace host::web
