#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/machine/settings_notices.h"

namespace {

constexpr char tempmark[] = ".new-";
constexpr int templetters = 6;
// Another run's save holds the directory's lock for a few milliseconds; one that holds it
// far longer (a stopped process) is not waited for: the save's own temporary keeps it whole
// without the lock.
constexpr auto lockpatience = std::chrono::seconds(2);

std::string directoryof(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int lockdirectory(const std::string &dir, bool wait) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto until = std::chrono::steady_clock::now() + lockpatience;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (!wait || (errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > until) {
            if (!wait) {
                close(fd);
                return -1;
            }
            break; // saved without the lock
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd;
}

void unlock(Replacement &r) {
    if (r.lock >= 0) close(r.lock); // closing the directory drops its lock
    r.lock = -1;
}

// Six letters or digits, from the system's random source (a clock and the process id
// where it gives none): names that no other save, and no one planting a file, can foresee.
std::string randomletters() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[templetters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        unsigned long long seed =
            std::chrono::steady_clock::now().time_since_epoch().count() ^ (getpid() * 2654435761u);
        for (unsigned char &b : bytes)
            b = (unsigned char)(seed >>= 7);
    }
    std::string s;
    for (unsigned char b : bytes)
        s += letters[b % (sizeof letters - 1)];
    return s;
}

bool isleftover(const char *entry, const char *name) {
    std::size_t n = std::strlen(name), m = sizeof tempmark - 1;
    if (std::strncmp(entry, name, n) != 0 || std::strncmp(entry + n, tempmark, m) != 0)
        return false;
    const char *rest = entry + n + m;
    int count = 0;
    for (; rest[count] != 0; count++)
        if (!std::isalnum((unsigned char)rest[count])) return false;
    return count == templetters;
}

// The file itself, emptied, where no temporary can be made beside it. Only a regular file
// is written: a FIFO or a device would block the save or take it without end.
int openinplace(const std::string &path, FileLinks links) {
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    if (links == FileLinks::replaced) flags |= O_NOFOLLOW;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool fail(Replacement &r, int error) {
    unlock(r);
    r.error = error ? error : EIO;
    r.file = nullptr;
    return false;
}

} // namespace

bool beginreplace(Replacement &r, const char *name, FileLinks links, NoTemporary fallback) {
    r = Replacement{};
    r.target = name;
    struct stat old;
    bool exists = lstat(name, &old) == 0;
    bool dangling = false; // a link followed to nothing: the file it names is written
    if (exists && S_ISLNK(old.st_mode)) {
        if (links == FileLinks::replaced) {
            exists = false; // the link goes, and with it nothing of what it pointed to
        } else if (char *real = realpath(name, nullptr)) {
            r.target = real;
            std::free(real);
            exists = stat(r.target.c_str(), &old) == 0;
        } else {
            exists = false;
            dangling = true;
        }
    }
    if (exists && !S_ISREG(old.st_mode)) return fail(r, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    r.lock = lockdirectory(directoryof(r.target), true);
    int fd = -1;
    if (!dangling) {
        for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
            std::string temp = r.target + tempmark + randomletters();
            fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                r.temp = temp;
            else if (errno != EEXIST)
                break;
        }
    }
    if (fd >= 0 && exists) {
        // The temporary's mode passed through the umask: it is set as the old file had it,
        // and so is its owner where the user may give it.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) { /* another owner: keep ours */
        }
        fchmod(fd, old.st_mode & 07777);
    }
    if (fd < 0 && fallback == NoTemporary::write_in_place &&
        (dangling || errno == EACCES || errno == EPERM)) {
        fd = openinplace(r.target, links);
        if (fd < 0) return fail(r, errno);
    } else if (fd < 0) {
        return fail(r, errno);
    }
    r.file = fdopen(fd, "w");
    if (r.file == nullptr) {
        int error = errno;
        close(fd);
        if (!r.temp.empty()) unlink(r.temp.c_str());
        return fail(r, error);
    }
    return true;
}

bool endreplace(Replacement &r) {
    if (r.file == nullptr) return fail(r, r.error);
    int error = errno; // a writer's failure leaves its reason here
    if (std::fflush(r.file) != 0) error = errno;
    bool ok = !std::ferror(r.file);
    if (std::fclose(r.file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    r.file = nullptr;
    if (ok && !r.temp.empty() && std::rename(r.temp.c_str(), r.target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // A temporary goes; a file written in place that is not whole goes too, so that no
        // cut file stands among the good ones.
        unlink(r.temp.empty() ? r.target.c_str() : r.temp.c_str());
        return fail(r, error);
    }
    unlock(r);
    return true;
}

void removeleftovers(const char *const *names, int count) {
    int lock = lockdirectory(".", false);
    if (lock < 0) return;
    if (DIR *dir = opendir(".")) {
        while (dirent *e = readdir(dir)) {
            bool ours = false;
            for (int i = 0; i < count && !ours; i++)
                ours = isleftover(e->d_name, names[i]);
            struct stat st;
            if (ours && lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode)) unlink(e->d_name);
        }
        closedir(dir);
    }
    close(lock);
}

void settingsnotsaved(const char *name, int error) {
    machine::settings_not_saved(name, error);
}
