// tarvolo-cli nmt start|stop|preop|reset NODE: one NMT command on 000h to one
// node or, with NODE 0, to every node, printed with what the bus carried in
// the wait after it (a reset node announces itself with its boot-up message).
#include "canopen/canopen_messages.h"
#include "cli/cli.h"
#include "trace/trace_frame.h"

namespace cli {

namespace {

struct NmtWord {
    const char* word;
    canopen::NmtCommand command;
};

const NmtWord kNmtWords[] = {
    {"start", canopen::NmtCommand::Start},
    {"stop", canopen::NmtCommand::Stop},
    {"preop", canopen::NmtCommand::PreOperational},
    {"reset", canopen::NmtCommand::ResetNode},
};

}  // namespace

int run_nmt(const Args& all) {
    Args args;
    long wait_ms = 100;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "--wait") {
            if (i + 1 >= all.size() || !parse_int(all[++i], 0, 60000, wait_ms))
                return bad_arguments("--wait takes milliseconds, 0 to 60000");
        } else {
            args.push_back(all[i]);
        }
    }
    if (args.size() != 2) return bad_arguments("nmt takes start|stop|preop|reset and NODE");
    const NmtWord* command = nullptr;
    for (const NmtWord& w : kNmtWords)
        if (args[0] == w.word) command = &w;
    if (!command)
        return bad_arguments("nmt: '" + args[0] + "' is none of start, stop, preop, reset");
    long node = 0;
    if (!parse_int(args[1], 0, 127, node))
        return bad_arguments("nmt: NODE is a node ID from 1 to 127, or 0 for every node");

    return transmit_and_print({TraceFrame::of(canopen::NmtFrame(command->command, int(node)))},
                              wait_ms);
}

}  // namespace cli
