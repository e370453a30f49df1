// tarvolo-cli dump: every frame on the bus, read from the adapter library's
// trace tap, as candump log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/cli.h"
#include "link/dispatcher.h"
#include "trace/tap_frames.h"
#include "trace/trace_files.h"
#include "trace/trace_filter.h"

namespace cli {
namespace {

constexpr int kWriteEveryMs = 20;
constexpr size_t kWriteBlock = 1 << 16;

volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) {
    g_stop = 1;
}

struct DumpOptions {
    trace_filter::Filter filter;
    std::string log_path;
    long count = 0;    // 0: no limit
    long seconds = 0;  // 0: no limit
};

int parse_dump(const Args& args, DumpOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--filter" || a == "--log" || a == "--count" || a == "--seconds") {
            if (!has_value) return bad_arguments(a + " needs a value");
            const std::string& v = args[++i];
            std::string error;
            trace_filter::IdMask pair;
            if (a == "--filter") {
                if (!trace_filter::parse_pair(v, pair, error)) return bad_arguments(error);
                o.filter.pairs.push_back(pair);
            } else if (a == "--log") {
                o.log_path = v;
            } else if (a == "--count" && !parse_int(v, 1, 2000000000, o.count)) {
                return bad_arguments("--count takes a whole number from 1");
            } else if (a == "--seconds" && !parse_int(v, 1, 100000000, o.seconds)) {
                return bad_arguments("--seconds takes a whole number from 1");
            }
        } else {
            return bad_arguments("dump: unexpected '" + a + "'");
        }
    }
    return kOk;
}

// The log's destination (a file or standard output), written batch by
// batch. A failed write or flush (a full disk) cuts the file back to its
// last whole line where it is a regular file, so that it never ends
// mid-line, and is reported, never passed over.
class LogOutput {
public:
    LogOutput(std::FILE* out, std::string name) : out_(out), name_(std::move(name)) {
        mark_whole();
    }
    bool write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() ||
            std::fflush(out_) != 0) {
            error_ = errno;
            cut_to_whole_lines();
            return false;
        }
        mark_whole();
        return true;
    }
    // Closes a file of our own (standard output is flushed only); false on failure.
    bool close(bool own) {
        const bool flushed = std::fflush(out_) == 0;
        if (!flushed) error_ = errno;
        const bool closed = own ? std::fclose(out_) == 0 : true;
        if (own && !closed && flushed) error_ = errno;
        return flushed && closed;
    }
    std::string failure() const {
        return "cannot write the log to " + name_ + ": " + std::strerror(error_) +
               "; it ends with the last whole line written";
    }

private:
    void mark_whole() {
        const off_t at = lseek(fileno(out_), 0, SEEK_CUR);
        if (at >= 0) whole_ = at;
    }
    void cut_to_whole_lines() {
        struct stat st;
        const int fd = fileno(out_);
        if (whole_ >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > whole_) {
            if (ftruncate(fd, whole_) != 0) return;
        }
    }

    std::FILE* out_;
    std::string name_;
    off_t whole_ = -1;
    int error_ = 0;
};

}  // namespace

int run_dump(const Args& args) {
    DumpOptions o;
    if (const int code = parse_dump(args, o)) return code;
    std::FILE* out = stdout;
    if (!o.log_path.empty()) {
        out = std::fopen(o.log_path.c_str(), "w");
        if (!out) return failed("cannot write '" + o.log_path + "'");
    }
    // Listening before the bus opens: nothing of it is missed.
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    const std::string interface = interface_name();
    std::string text;
    long written = 0;
    bool done = false;
    ScopedListener listener = ScopedListener::everything([&](const ReceivedFrame& f) {
        if (done || !o.filter.passes(f.frame.id)) return;
        trace_files::append_candump_line(text, to_trace_frame(f), interface);
        done = o.count && ++written >= o.count;
    });
    const uint64_t lost_before = dispatcher.lost();
    if (!open_bus()) {
        if (out != stdout) std::fclose(out);
        return kFailed;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::fprintf(stderr, "tarvolo-cli: reading the bus; Ctrl+C stops\n");

    LogOutput log(out,
                  o.log_path.empty() ? std::string("standard output") : "'" + o.log_path + "'");
    bool write_failed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    while (!done) {
        // Written at least every kWriteEveryMs, sooner when a block is full.
        dispatcher.run_until(dispatcher.now() + std::chrono::milliseconds(kWriteEveryMs),
                             [&] { return done || g_stop || text.size() >= kWriteBlock; });
        if (!text.empty() && !log.write(text)) {
            write_failed = true;
            done = true;
        }
        text.clear();
        if (g_stop || (o.seconds && std::chrono::steady_clock::now() >= deadline)) done = true;
    }
    listener.reset();
    const uint64_t dropped = dispatcher.lost() - lost_before;
    close_bus();
    if (!log.close(out != stdout) || write_failed) return failed(log.failure());
    if (dropped)
        return failed(std::to_string(dropped) + " frames were lost (the trace fell behind)");
    return kOk;
}

}  // namespace cli
