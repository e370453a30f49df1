/*
 * Writes frames as candump log lines or as rows of the trace's CSV, and reads either back.
 * TraceReader takes text in pieces of any size, joins lines cut between pieces and reads each line
 * whole. The first non-empty line decides between CSV (by its header) and candump, every frame
 * found goes to the sink, and the first bad line stops the reader with an error naming its line
 * number. parse_trace_text runs one reader over a whole text.
 */
#include "trace/trace_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/hex_text.h"

namespace trace_files {

// read_line looks for only the first three fields of this header, on the first non-empty line, to
// pick CSV.
const char* const kCsvHeader = "time_s,direction,id,remote,extended,length,data,meaning,node";

namespace {

const char kHex[] = "0123456789ABCDEF";

void append_hex(std::string& out, uint32_t value, int digits) {
    char buffer[8];
    // Filling from the right zero-pads the value and cuts it to `digits`: 0x641 with 8 digits
    // gives 00000641.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) buffer[i] = kHex[value & 0xF];
    out.append(buffer, digits);
}

void append_decimal(std::string& out, uint64_t value, int min_digits) {
    char buffer[24];
    int n = 0;
    // At least one digit is written, padded with zeros to min_digits: 2500 with 6 gives 002500.
    // Digits are collected backwards and written reversed.
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value || n < min_digits);
    while (n) out.push_back(buffer[--n]);
}

void append_time(std::string& out, uint64_t time_us) {
    append_decimal(out, time_us / 1000000, 1);
    out.push_back('.');
    // 1,234,002,500 µs gives 1234.002500; the fraction always has six digits.
    append_decimal(out, time_us % 1000000, 6);
}

bool parse_decimal(std::string_view s, uint64_t& out) {
    // Nineteen digits at most keep the value below 2^64; signs and blanks fail.
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// "1436509052.249713": seconds, a dot, 1 to 6 digits of the fraction.
bool parse_time(std::string_view s, uint64_t& time_us) {
    const size_t dot = s.find('.');
    uint64_t seconds = 0, fraction = 0;
    if (dot == std::string_view::npos) {
        if (!parse_decimal(s, seconds)) return false;
    } else {
        std::string_view frac = s.substr(dot + 1);
        // The dot needs digits on both sides and at most six after it.
        if (frac.empty() || frac.size() > 6 || !parse_decimal(s.substr(0, dot), seconds) ||
            !parse_decimal(frac, fraction))
            return false;
        // The fraction is right-padded to microseconds: .249 gives 249000.
        for (size_t i = frac.size(); i < 6; ++i) fraction *= 10;
    }
    // 18e12 s is 1.8e19 µs, which stays under 2^64 with any six-digit fraction added.
    if (seconds > 18000000000000ull) return false;  // keeps the product in range
    time_us = seconds * 1000000 + fraction;
    return true;
}

// "641", with 3 digits a standard frame, with 8 an extended one.
bool parse_identifier(std::string_view s, TraceFrame& out) {
    uint32_t id = 0;
    if (!parse_hex_digits(s, id)) return false;
    // The digit count, not the value, picks the format: 641 is standard, 00000641 extended, and
    // 0641 neither.
    if (s.size() == 8) {
        if (id > 0x1FFFFFFF) return false;
        out.flags |= TraceFrame::Extended;
    } else if (s.size() != 3 || id > 0x7FF) {
        return false;
    }
    out.id = id;
    return true;
}

// Hex digits in pairs, optionally separated by single spaces: "0002" or "00 02".
// Byte pairs, optionally parted by `separator` between two bytes: a blank
// in a CSV file, a dot in cansend's notation ("40.18.10.02").
bool parse_data(std::string_view s, TraceFrame& out, char separator) {
    int n = 0;
    size_t i = 0;
    while (i < s.size()) {
        // A separator is taken only after a byte has been read.
        if (s[i] == separator && n > 0) ++i;
        // An odd trailing digit or a ninth byte fails; an empty string gives length 0.
        if (i + 2 > s.size() || n == 8) return false;
        const int hi = hex_digit_value(s[i]), lo = hex_digit_value(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.data[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    out.length = static_cast<uint8_t>(n);
    return true;
}

std::string_view trim(std::string_view s) {
    // Trailing \r is stripped too, so CRLF files read like LF ones.
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Splits on runs of blanks into at most `N` words (a line of a log is read a
// million times: no allocation per line). Returns the number of words, or
// N + 1 when there are more.
template <size_t N>
size_t words(std::string_view s, std::array<std::string_view, N>& out) {
    size_t count = 0, i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Only blanks were left.
        if (i == start) break;
        if (count == N) return N + 1;
        out[count++] = s.substr(start, i - start);
    }
    return count;
}

void append_csv_field(std::string& out, std::string_view field) {
    // Fields with a comma, quote or line break are quoted with inner quotes doubled: a"b becomes
    // "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

// For example, (1234.002500) can0 641#4018 T is a sent standard frame with two bytes.
void append_candump_line(std::string& out, const TraceFrame& f, std::string_view interface) {
    out.push_back('(');
    append_time(out, f.time_us);
    out.append(") ");
    out.append(interface);
    out.push_back(' ');
    append_hex(out, f.id, f.extended() ? 8 : 3);
    out.push_back('#');
    if (f.remote()) {
        out.push_back('R');
        // A remote frame writes its DLC after R only when it is 1 to 8: #R for 0, #R3 for 3.
        if (f.length > 0 && f.length <= 8) out.push_back(static_cast<char>('0' + f.length));
    } else {
        for (int i = 0; i < f.length && i < 8; ++i) append_hex(out, f.data[i], 2);
    }
    if (f.transmitted()) out.append(" T");
    out.push_back('\n');
}

bool parse_frame_text(std::string_view frame, TraceFrame& out) {
    // Parsing into a local frame leaves `out` untouched on failure.
    TraceFrame f;
    const size_t hash = frame.find('#');
    if (hash == std::string_view::npos || !parse_identifier(frame.substr(0, hash), f)) return false;
    const std::string_view body = frame.substr(hash + 1);
    if (!body.empty() && (body[0] == 'R' || body[0] == 'r')) {
        f.flags |= TraceFrame::Remote;
        uint64_t dlc = 0;  // "#R" or "#R3": a remote frame asking for that many bytes
        if (body.size() > 1 && (!parse_decimal(body.substr(1), dlc) || dlc > 8)) return false;
        f.length = static_cast<uint8_t>(dlc);
    } else if (body.find('#') != std::string_view::npos ||
               body.find(' ') != std::string_view::npos || !parse_data(body, f, '.')) {
        return false;  // CAN FD ("##") and anything else
    }
    out = f;
    return true;
}

bool parse_candump_line(std::string_view line, TraceFrame& out) {
    std::array<std::string_view, 4> w;
    // The words are stamp, interface, frame and an optional T or R; the interface is not checked.
    const size_t count = words(trim(line), w);
    if (count < 3 || count > 4) return false;
    TraceFrame f;
    const std::string_view stamp = w[0];
    if (stamp.size() < 3 || stamp.front() != '(' || stamp.back() != ')' ||
        !parse_time(stamp.substr(1, stamp.size() - 2), f.time_us))
        return false;
    TraceFrame body;
    if (!parse_frame_text(w[2], body)) return false;
    // The frame text carries no time, so the stamp is copied onto the parsed body.
    body.time_us = f.time_us;
    f = body;
    if (count == 4) {
        if (w[3] == "T")
            f.flags |= TraceFrame::Transmitted;
        else if (w[3] != "R")
            return false;
    }
    out = f;
    return true;
}

// Columns follow kCsvHeader, e.g. 1234.002500,Tx,641,0,0,2,40 18,text,5. Remote frames leave data
// empty, and node 0 leaves node empty.
void append_csv_line(std::string& out, const TraceFrame& f, std::string_view meaning, int node) {
    append_time(out, f.time_us);
    out.append(f.transmitted() ? ",Tx," : ",Rx,");
    append_hex(out, f.id, f.extended() ? 8 : 3);
    out.append(f.remote() ? ",1," : ",0,");
    out.append(f.extended() ? "1," : "0,");
    append_decimal(out, f.length, 1);
    out.push_back(',');
    if (!f.remote())
        for (int i = 0; i < f.length && i < 8; ++i) {
            if (i) out.push_back(' ');
            append_hex(out, f.data[i], 2);
        }
    out.push_back(',');
    append_csv_field(out, meaning);
    out.push_back(',');
    if (node) append_decimal(out, static_cast<uint64_t>(node), 1);
    out.push_back('\n');
}

std::vector<std::string> split_csv(std::string_view line) {
    // Starting with one empty field means an empty line gives one field and a trailing comma gives
    // an empty last field; a \r outside quotes is dropped, and one inside quotes is kept.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back().push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back().push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back().push_back(c);
        }
    }
    return fields;
}

bool parse_csv_line(std::string_view line, TraceFrame& out) {
    const std::vector<std::string> f = split_csv(line);
    // Only the first seven fields are read; the meaning and node after them are ignored.
    if (f.size() < 7) return false;
    TraceFrame frame;
    if (!parse_time(f[0], frame.time_us)) return false;
    if (f[1] == "Tx")
        frame.flags |= TraceFrame::Transmitted;
    else if (f[1] != "Rx")
        return false;
    if ((f[3] != "0" && f[3] != "1") || (f[4] != "0" && f[4] != "1")) return false;
    if (f[3] == "1") frame.flags |= TraceFrame::Remote;
    uint32_t id = 0;
    // The extended column sets the range: 7FF for standard, 1FFFFFFF for extended.
    if (!parse_hex_digits(f[2], id) || id > (f[4] == "1" ? 0x1FFFFFFFu : 0x7FFu)) return false;
    frame.id = id;
    if (f[4] == "1") frame.flags |= TraceFrame::Extended;
    uint64_t length = 0;
    if (!parse_decimal(f[5], length) || length > 8) return false;
    if (frame.remote()) {
        // A remote row takes its length from the length column and must have empty data.
        if (!f[6].empty()) return false;
        frame.length = static_cast<uint8_t>(length);
    } else if (!parse_data(f[6], frame, ' ') || frame.length != length) {
        return false;
    }
    out = frame;
    return true;
}

bool TraceReader::fail(std::string message) {
    error_ = "line " + std::to_string(line_number_) + " " + message;
    failed_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
    return false;
}

bool TraceReader::read_line(std::string_view raw) {
    ++line_number_;
    if (raw.size() > kMaxLineLength)
        return fail("is longer than " + std::to_string(kMaxLineLength) + " characters");
    // A UTF-8 byte order mark is dropped, on the first line only.
    if (line_number_ == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    const std::string_view line = trim(raw);
    // Blank lines count toward line numbers but neither yield frames nor use up the format choice.
    if (line.empty()) return true;
    if (first_) {
        first_ = false;
        // Only the first non-empty line can be the CSV header; a header later on fails as a
        // candump line.
        if (line.rfind("time_s,direction,id,", 0) == 0) {
            csv_ = true;
            return true;
        }
    }
    TraceFrame f;
    if (!(csv_ ? parse_csv_line(line, f) : parse_candump_line(line, f)))
        return fail(std::string("is not a ") + (csv_ ? "trace CSV row" : "candump log line") +
                    ": " + std::string(line.substr(0, 80)));
    ++frames_;
    sink_(f);
    return true;
}

bool TraceReader::feed(std::string_view piece) {
    // After a failure the reader ignores all further input.
    if (failed_) return false;
    size_t start = 0;
    while (start < piece.size()) {
        // Runs of empty lines are counted, not read one by one.
        if (partial_.empty() && piece[start] == '\n') {
            // find_first_not_of returns npos when the newlines run to the end of the piece.
            const size_t run_end = piece.find_first_not_of('\n', start);
            const size_t run = (run_end == std::string_view::npos ? piece.size() : run_end) - start;
            line_number_ += run;
            start += run;
            continue;
        }
        const size_t end = piece.find('\n', start);
        const std::string_view rest = piece.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) {
            // A line cut by the end of the piece waits for the next one,
            // but never grows past what a line may hold.
            if (partial_.size() + rest.size() > kMaxLineLength) {
                ++line_number_;
                return fail("is longer than " + std::to_string(kMaxLineLength) + " characters");
            }
            partial_.append(rest);
            return true;
        }
        bool ok;
        if (partial_.empty()) {
            ok = read_line(rest);
        } else {
            // The joined line is checked against the limit here before appending, as well as in
            // read_line.
            if (partial_.size() + rest.size() > kMaxLineLength) {
                ++line_number_;
                return fail("is longer than " + std::to_string(kMaxLineLength) + " characters");
            }
            partial_.append(rest);
            ok = read_line(partial_);
            // partial_ is cleared only after read_line returns, since the view passed to it points
            // into partial_.
            partial_.clear();
        }
        if (!ok) return false;
        start = end + 1;
    }
    return true;
}

bool TraceReader::finish() {
    if (failed_) return false;
    // A last line with no newline after it is read here.
    if (!partial_.empty()) {
        const std::string last = std::move(partial_);
        partial_.clear();
        if (!read_line(last)) return false;
    }
    // A text of only blank lines or a CSV header is an error.
    if (frames_ == 0) {
        error_ = "the file holds no frames";
        failed_ = true;
        return false;
    }
    return true;
}

bool parse_trace_text(std::string_view text, std::vector<TraceFrame>& frames, std::string& error) {
    // No reservation up front: what a text holds is known only once read (a
    // gigabyte of blank lines holds nothing), and the vector grows by doubling.
    frames.clear();
    TraceReader reader([&frames](const TraceFrame& f) { frames.push_back(f); });
    if (!reader.feed(text) || !reader.finish()) {
        error = reader.error();
        // On failure the caller gets no frames, not even those read before the bad line.
        frames.clear();
        return false;
    }
    return true;
}

}  // namespace trace_files
