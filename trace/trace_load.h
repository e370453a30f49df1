// Reading a trace file (candump log or CSV) into a store of the trace's
// bound, in pieces: memory follows the frames kept, never the size of the
// file. Runs in any thread; another thread may follow its progress and ask
// it to stop through a LoadControl.
#ifndef TARVOLO_TRACE_TRACE_LOAD_H
#define TARVOLO_TRACE_TRACE_LOAD_H

#include <QString>
#include <atomic>
#include <memory>

#include "trace/trace_store.h"

namespace trace_load {

// How far a read has come, and a request to stop it, shared between threads.
struct LoadControl {
    static constexpr int kDone = 1000;
    std::atomic<int> progress{0};  // 0 .. kDone: the share of the file's bytes read
    std::atomic<bool> cancel{false};
};

struct LoadedTrace {
    std::unique_ptr<TraceStore> frames;  // the file's newest frames; null when not read
    QString error;                       // why not (refused, unreadable, cancelled)
    bool cancelled = false;
};

// The largest file read: beyond it the file is refused unread.
constexpr qint64 kMaxLoadBytes = 1024LL * 1024 * 1024;

// Reads `path` into a store of at most `max_frames` frames (the oldest go
// first). A cancelled read stops at its next piece (1 MiB).
LoadedTrace read_trace_file(const QString& path, size_t max_frames, LoadControl* control = nullptr);

}  // namespace trace_load

#endif
