// The trace's file formats, as pure functions over text.
//
// candump log (can-utils), one frame per line:
//   (1436509052.249713) can0 641#0002
//   (1436509052.249800) can0 701#R8 T
//   (seconds.microseconds) interface identifier#data
// The identifier has 3 hex digits (standard) or 8 (extended), the data two
// hex digits per byte, "R" marks a remote frame, followed by the length it
// asks for when that is not 0 ("R8", as can-utils writes it). A trailing " T" marks a
// frame this program transmitted (can-utils' log2asc reads it as Tx); " R"
// (received) is accepted when reading.
//
// CSV, one header row, then one row per frame:
//   time_s,direction,id,remote,extended,length,data,meaning,node
//   1436509052.249713,Tx,641,0,0,2,00 02,ReadPosition,1
// Fields with a comma, quote or line break are quoted, quotes doubled. When
// reading, the first seven columns are used; meaning and node are derived
// again from the frame.
#ifndef TARVOLO_TRACE_TRACE_FILES_H
#define TARVOLO_TRACE_TRACE_FILES_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_frame.h"

namespace trace_files {

extern const char* const kCsvHeader;

void append_candump_line(std::string& out, const TraceFrame& frame, std::string_view interface);
// False when the line is not a candump log line (an empty line is not one either).
bool parse_candump_line(std::string_view line, TraceFrame& out);

// "641#0002", "701#R", "12345678#DEADBEEF": one frame as candump writes it.
bool parse_frame_text(std::string_view text, TraceFrame& out);

void append_csv_line(std::string& out, const TraceFrame& frame, std::string_view meaning, int node);
bool parse_csv_line(std::string_view line, TraceFrame& out);

// Splits one CSV row into its fields (RFC 4180 quoting within the row).
std::vector<std::string> split_csv(std::string_view line);

enum class Format { Candump, Csv };

// Reads a file's text piece by piece, in any cuts, so that a file is never
// held whole: each frame goes to the sink as soon as its line is read. The
// format is taken from the first line that is not blank (a CSV file starts
// with its header); a UTF-8 byte order mark before it is skipped. Blank lines
// are skipped; any other line that does not parse, or that is longer than
// kMaxLineLength, ends the reading with error() naming its line number. One
// rule for both formats: a file without a frame (empty, blank, or a CSV
// header alone) is refused.
class TraceReader {
public:
    using Sink = std::function<void(const TraceFrame&)>;
    static constexpr size_t kMaxLineLength = 4096;

    explicit TraceReader(Sink sink) : sink_(std::move(sink)) {}
    // False once a line was refused (and for every piece after that).
    bool feed(std::string_view piece);
    // Reads the last line if it has no line break; false when the text was
    // refused or held no frame.
    bool finish();
    const std::string& error() const { return error_; }
    uint64_t frames() const { return frames_; }

private:
    bool read_line(std::string_view line);
    bool fail(std::string message);

    Sink sink_;
    std::string partial_;  // the start of a line cut by the end of a piece
    uint64_t line_number_ = 0;
    uint64_t frames_ = 0;
    bool csv_ = false;
    bool first_ = true;
    bool failed_ = false;
    std::string error_;
};

// Reads a whole text with a TraceReader. On failure `frames` is left empty.
bool parse_trace_text(std::string_view text, std::vector<TraceFrame>& frames, std::string& error);

}  // namespace trace_files

#endif
