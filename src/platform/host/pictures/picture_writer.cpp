#include "platform/host/pictures/picture_writer.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/trace.h"

namespace host {

namespace {

// The queue lives until the process ends: the writer thread waits on it to the last, and
// a condition variable must not be destroyed under a waiter.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PictureJob> jobs;
    bool busy = false; // a job is taken and not yet written
    bool started = false;
};
Queue &queue() {
    static auto *q = new Queue;
    return *q;
}

void write_job(const PictureJob &job) {
    std::vector<std::uint8_t> png;
    std::string error;
    // The file named is the one not written: the picture, or latest.png beside it.
    const std::string *failed = nullptr;
    if (!encode_png(job.picture, job.texts, png, error) || !write_whole_file(job.path, png, error))
        failed = &job.path;
    else if (!job.latest_path.empty() && !write_whole_file(job.latest_path, png, error))
        failed = &job.latest_path;
    if (failed) {
        std::fprintf(stderr, "mthell: cannot write the picture %s: %s\n", failed->c_str(),
                     error.c_str());
        trace("png-failed", "%s %s", failed->c_str(), error.c_str());
        output_incomplete();
    } else if (job.written) {
        job.written();
    }
}

void writer_thread() {
    Queue &q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.changed.wait(lock, [&] { return !q.jobs.empty(); });
        PictureJob job = std::move(q.jobs.front());
        q.jobs.pop_front();
        q.busy = true;
        lock.unlock();
        write_job(job);
        lock.lock();
        q.busy = false;
        q.changed.notify_all();
    }
}

} // namespace

void start_picture_writer() {
    Queue &q = queue();
    std::lock_guard lock(q.mutex);
    if (q.started) return;
    q.started = true;
    std::thread writer(writer_thread);
    pthread_setname_np(writer.native_handle(), "pictures");
    writer.detach();
    at_exit([](int) { finish_pictures(); });
}

void write_picture(PictureJob job) {
    // Traced when handed over, on the system's thread: in machine time that is the moment
    // of the picture, the same in every run on the virtual clock.
    trace("png", "%s", job.path.c_str());
    Queue &q = queue();
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(std::move(job));
    q.changed.notify_all();
}

void finish_pictures() {
    Queue &q = queue();
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] { return q.jobs.empty() && !q.busy; });
}

std::string file_stem(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool can_write_in(const std::string &dir, std::string &error) {
    std::string probe = dir + "/.mthell-probe.XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool write_whole_file(const std::string &path, const std::vector<std::uint8_t> &bytes,
                      std::string &error) {
    Replacement r;
    if (beginreplace(r, path.c_str(), FileLinks::replaced, NoTemporary::fail)) {
        std::fwrite(bytes.data(), 1, bytes.size(), r.file);
        if (endreplace(r)) return true;
    }
    error = std::strerror(r.error);
    return false;
}

} // namespace host
