/*
 * Reads a trace file in 1 MiB pieces through a TraceReader, whose sink matches each reply to its
 * request and appends the frame to a bounded TraceStore. When a LoadControl is given, it is
 * checked for a cancel before each piece and given the progress after it. A refused or unreadable
 * file, a cancel, a parse error or a lack of memory each returns a LoadedTrace with no store and
 * an error text.
 */
#include "trace/trace_load.h"

#include <QFile>
#include <new>
#include <string_view>
#include <vector>

#include "trace/frame_meaning.h"
#include "trace/trace_files.h"

namespace trace_load {

namespace {

LoadedTrace refused(const QString& why) {
    LoadedTrace result;
    result.error = why;
    return result;
}

}  // namespace

LoadedTrace read_trace_file(const QString& path, size_t max_frames, LoadControl* control) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refused(file.errorString());
    const qint64 size = file.size();
    if (size > kMaxLoadBytes)
        return refused(QStringLiteral("文件超过 1 GB / the file is larger than 1 GB"));
    LoadedTrace result;
    std::string why;
    try {
        // Made inside the try, so that a bad_alloc while the store grows is caught below like one
        // from the buffer.
        auto store = std::make_unique<TraceStore>(max_frames);
        // Replies are matched to their requests here, off the GUI thread, as
        // the model would as it takes the frames one by one.
        frame_meaning::ReplyMatcher matcher;
        trace_files::TraceReader reader([&](const TraceFrame& f) {
            TraceFrame marked = f;
            matcher.mark(marked);
            store->append(marked);
        });
        // One buffer, reused for every read.
        std::vector<char> piece(1 << 20);
        qint64 read = 0;
        bool ok = true;
        while (ok) {
            if (control && control->cancel) {
                // The store built so far is dropped with this return.
                result.cancelled = true;
                result.error = QStringLiteral("已取消/cancelled");
                return result;
            }
            const qint64 n = file.read(piece.data(), qint64(piece.size()));
            if (n < 0) return refused(file.errorString());
            if (n == 0) break;
            read += n;
            // For a 4 MiB file, the first piece gives 1048576 * 1000 / 4194304 = 250; the min caps
            // it if the file grew while read, and size > 0 avoids dividing by zero.
            if (control && size > 0)
                control->progress = int(std::min<qint64>(read, size) * LoadControl::kDone / size);
            ok = reader.feed(std::string_view(piece.data(), size_t(n)));
        }
        // finish reads a last line that has no line break and refuses a text without a frame;
        // after a failed feed its error is taken as it stands.
        if (!ok || !reader.finish())
            why = reader.error();
        else
            result.frames = std::move(store);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to hold the file's frames (内存不足)";
    }
    if (!why.empty()) return refused(QString::fromStdString(why));
    if (control) control->progress = LoadControl::kDone;
    return result;
}

}  // namespace trace_load
