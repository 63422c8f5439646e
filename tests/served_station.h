// A station that serves its page (--serve) on the virtual clock and reads 5000 Hz samples
// from a FIFO the test writes: it runs as long as the test keeps the FIFO open, and a held
// run ends (status 0, the rx input's end) when the test closes it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demo_feed.h"
#include "free_port.h"
#include "platform/host/run/demo_station.h"
#include "support.h"

namespace testing_support {

// What a ServedStation runs with.
struct ServedSetup {
    std::string keys = "line 2\nhold\n"; // the key script
    std::vector<std::string> extra;      // more options
    std::string serve;                   // --serve's text; the free port alone if empty
    std::vector<std::pair<std::string, std::string>> files; // written before the run
};

struct ServedStation {
    std::string dir = temp_dir();
    int port = free_tcp_port();
    Child child;
    int fifo = -1; // the writer's end

    explicit ServedStation(const ServedSetup &setup = ServedSetup()) {
        write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
        write_file(dir + "/keys.txt", setup.keys);
        for (const auto &[name, content] : setup.files)
            write_file(dir + "/" + name, content);
        std::filesystem::create_directory(dir + "/png");
        mkfifo((dir + "/rx.fifo").c_str(), 0600);
        fifo = open((dir + "/rx.fifo").c_str(), O_RDWR); // so that neither open waits
        std::vector<std::string> args = {
            "--display",    "headless",
            "--clock",      "virtual",
            "--keys",       "keys.txt",
            "--rx",         "-",
            "--rx-rate",    "5000",
            "--tx",         "none",
            "--png-dir",    "png",
            "--transcript", "transcript.txt",
            "--trace",      "trace.txt",
            "--serve",      setup.serve.empty() ? std::to_string(port) : setup.serve};
        args.insert(args.end(), setup.extra.begin(), setup.extra.end());
        child = spawn_mthell(args, dir, {}, dir + "/rx.fifo");
        EXPECT_TRUE(wait_for_text(dir + "/err.txt", "the station's page", 20)) << err();
    }
    ~ServedStation() {
        stop_quiet();
        if (fifo >= 0) close(fifo);
        stop_child(child);
    }
    ServedStation(const ServedStation &) = delete;
    ServedStation &operator=(const ServedStation &) = delete;

    std::string err() const { return read_file(dir + "/err.txt"); }
    std::string trace() const { return read_file(dir + "/trace.txt"); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    // What --serve-keys wrote to serve-token, without its newline.
    std::string token() const {
        std::string token = read_file(dir + "/serve-token");
        while (!token.empty() && token.back() == '\n')
            token.pop_back();
        return token;
    }

    void feed(const std::vector<std::int16_t> &samples) {
        EXPECT_TRUE(feed_fifo(fifo, samples)) << "the station stopped reading";
    }
    void silence(double seconds) { feed(std::vector<std::int16_t>(std::size_t(seconds * 5000))); }
    // Silence from here on, a second of it each 0.2 s, so that the input never stalls while
    // the test looks at the station.
    void keep_quiet() {
        quiet_ = std::thread([this] {
            std::vector<std::int16_t> second(5000);
            while (!quiet_stop_) {
                pollfd p{fifo, POLLOUT, 0};
                if (poll(&p, 1, 200) > 0) (void)!write(fifo, second.data(), second.size() * 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    // Ends the rx input: the held run ends with status 0.
    int end() {
        stop_quiet();
        close(fifo);
        fifo = -1;
        return wait_child(child, 60);
    }

  private:
    void stop_quiet() {
        quiet_stop_ = true;
        if (quiet_.joinable()) quiet_.join();
    }
    std::thread quiet_;
    std::atomic<bool> quiet_stop_{false};
};

} // namespace testing_support
