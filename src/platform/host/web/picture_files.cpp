/*
 * Lists the PNG files of a directory as JSON and opens single ones for reading. Listing and
 * opening by name share one name rule and both accept regular files only, so a link in the
 * directory is neither listed nor opened. The caller owns each descriptor returned and has to
 * close it.
 */
#include "platform/host/web/picture_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

namespace host::web {

namespace {

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A regular file, opened without following a link at its last step.
int open_regular(int dir_fd, const char *name) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so the file cannot be swapped between the check and the use.
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool picture_name_ok(const std::string &name) {
    // Five characters is the shortest name possible: one before ".png".
    if (name.size() < 5 || name.size() > 255 || name[0] == '.' || !ends_with(name, ".png"))
        return false;
    for (char c : name) {
        bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '+' || c == '.';
        if (!fits) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string picture_list_json(const std::string &dir) {
    struct Entry {
        std::string name;
        long long bytes;
        struct timespec time;
    };
    std::vector<Entry> entries;
    // A directory that cannot be opened gives an empty array, not an error.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (!picture_name_ok(name)) continue;
            struct stat st;
            // Links are left out, as they are never served.
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            entries.push_back({name, (long long)st.st_size, st.st_mtim});
        }
        closedir(d);
    }
    // Equal seconds are decided by nanoseconds and equal times by name, descending, so the order
    // does not depend on how readdir returns the entries.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
        if (a.time.tv_nsec != b.time.tv_nsec) return a.time.tv_nsec > b.time.tv_nsec;
        return a.name > b.name;
    });
    nlohmann::json list = nlohmann::json::array();
    for (const Entry &e : entries) {
        std::tm tm{};
        gmtime_r(&e.time.tv_sec, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        list.push_back({{"name", e.name}, {"bytes", e.bytes}, {"time", when}});
    }
    return list.dump();
}

int open_picture(const std::string &dir, const std::string &name) {
    if (!picture_name_ok(name)) return -1;
    // The name is resolved against this descriptor, so it cannot reach another directory if the
    // path is renamed in between. The opened file stays valid after dir_fd is closed.
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    int fd = open_regular(dir_fd, name.c_str());
    close(dir_fd);
    return fd;
}

int open_written_png(const std::string &path) {
    if (path.empty()) return -1;
    // AT_FDCWD makes a relative path count from the working directory. The name rule is not
    // applied here, so the path may contain directories.
    return open_regular(AT_FDCWD, path.c_str());
}

} // namespace host::web
