// tarvolo-cli send: frames in candump notation onto the bus, and the frames
// that come back within the wait, as candump log lines. tarvolo-cli nmt
// sends its command the same way.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/cli.h"
#include "link/dispatcher.h"
#include "trace/tap_frames.h"
#include "trace/trace_files.h"
#include "vci/ECanVci.h"

namespace cli {

int run_send(const Args& args) {
    std::vector<TraceFrame> frames;
    long wait_ms = 20;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--wait") {
            if (i + 1 >= args.size() || !parse_int(args[++i], 0, 60000, wait_ms))
                return bad_arguments("--wait takes milliseconds, 0 to 60000");
            continue;
        }
        TraceFrame f;
        if (!trace_files::parse_frame_text(args[i], f))
            return bad_arguments("'" + args[i] +
                                 "' is not a frame: ID#DATA with a 3- or 8-digit hex ID, "
                                 "up to 8 hex byte pairs, or ID#R with an optional length 0..8");
        frames.push_back(f);
    }
    if (frames.empty()) return bad_arguments("send: no frame given (e.g. 641#0002)");

    return transmit_and_print(frames, wait_ms);
}

int transmit_and_print(const std::vector<TraceFrame>& frames, long wait_ms) {
    // Listening before the bus opens: the frames sent are printed too.
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    std::vector<TraceFrame> seen;
    ScopedListener listener = ScopedListener::everything(
        [&](const ReceivedFrame& f) { seen.push_back(to_trace_frame(f)); });
    if (!open_bus()) return kFailed;
    int result = kOk;
    for (const TraceFrame& f : frames) {
        VciCanFrame v = to_transmit(f);
        if (Transmit(3, 0, 0, &v, 1) != 1) {
            result = failed("the adapter refused the frame");
            break;
        }
    }
    // Replies (and, on a device, the frame's way out) take a moment.
    dispatcher.run_until(dispatcher.now() + std::chrono::milliseconds(wait_ms),
                         [] { return false; });
    listener.reset();
    const std::string interface = interface_name();
    std::string text;
    for (const TraceFrame& f : seen) trace_files::append_candump_line(text, f, interface);
    const bool printed =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    const int error = errno;
    close_bus();
    if (!printed)
        return failed(std::string("cannot write to standard output: ") + std::strerror(error));
    return result;
}

}  // namespace cli
