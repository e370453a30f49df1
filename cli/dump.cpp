// tarvolo-cli dump: every frame on the bus, read from the adapter library's
// trace tap, as candump log lines.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli/cli.h"
#include "trace/tap_frames.h"
#include "trace/trace_files.h"
#include "trace/trace_filter.h"
#include "vci/trace_tap.h"

namespace cli {
namespace {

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

}  // namespace

int run_dump(const Args& args) {
    DumpOptions o;
    if (const int code = parse_dump(args, o)) return code;
    std::FILE* out = stdout;
    if (!o.log_path.empty()) {
        out = std::fopen(o.log_path.c_str(), "w");
        if (!out) return failed("cannot write '" + o.log_path + "'");
    }
    const int32_t reader = TraceSubscribe();
    if (reader == 0 || !open_bus()) {
        if (reader == 0) failed("the trace has no free reader");
        if (out != stdout) std::fclose(out);
        TraceUnsubscribe(reader);
        return kFailed;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::fprintf(stderr, "tarvolo-cli: reading the bus; Ctrl+C stops\n");

    const std::string interface = interface_name();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    static VciTraceFrame batch[4096];
    std::string text;
    long written = 0;
    bool done = false;
    while (!done) {
        const uint32_t n = TraceRead(reader, batch, 4096);
        text.clear();
        for (uint32_t i = 0; i < n && !done; ++i) {
            if (!o.filter.passes(batch[i].can_id)) continue;
            trace_files::append_candump_line(text, from_tap(batch[i]), interface);
            done = o.count && ++written >= o.count;
        }
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fflush(out);
        }
        if (g_stop || (o.seconds && std::chrono::steady_clock::now() >= deadline)) done = true;
        if (!done && n < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The receive queue is not read here: empty it so that it never fills.
        ClearBuffer(3, 0, 0);
    }
    const uint64_t dropped = TraceDropped(reader);
    TraceUnsubscribe(reader);
    close_bus();
    if (out != stdout && std::fclose(out) != 0) return failed("cannot write '" + o.log_path + "'");
    if (dropped)
        return failed(std::to_string(dropped) + " frames were lost (the trace fell behind)");
    return kOk;
}

}  // namespace cli
