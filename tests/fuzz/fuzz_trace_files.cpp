// The trace loader on any bytes a file could hold, in both formats: read in
// pieces of any size it gives the frames of the whole text, never more frames
// than lines; every frame it accepts is within bounds, and its candump line
// and CSV row read back the same frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "trace/trace_files.h"

namespace {

bool same(const TraceFrame& a, const TraceFrame& b) {
    return a.time_us == b.time_us && a.id == b.id && a.flags == b.flags && a.length == b.length &&
           std::memcmp(a.data, b.data, 8) == 0;
}

void check_frame(const TraceFrame& f) {
    FUZZ_CHECK(f.id <= (f.extended() ? 0x1FFFFFFFu : 0x7FFu));
    FUZZ_CHECK(f.length <= 8);
    FUZZ_CHECK((f.flags & ~7u) == 0);
    std::string line;
    trace_files::append_candump_line(line, f, "can0");
    line.pop_back();  // the line break
    TraceFrame again;
    FUZZ_CHECK(trace_files::parse_candump_line(line, again));
    FUZZ_CHECK(same(again, f));
    std::string row;
    trace_files::append_csv_line(row, f, "a \"quoted\", meaning", 5);
    row.pop_back();
    FUZZ_CHECK(trace_files::parse_csv_line(row, again));
    FUZZ_CHECK(same(again, f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The first byte picks the piece size and, with its high bit, reads each
    // further byte as a word of the formats, so that random inputs often make
    // well-formed lines; bit 6 puts the CSV header first.
    const uint8_t mode = in.byte();
    const size_t piece = 1 + mode % 37;
    std::string text;
    if (mode & 0x80) {
        // Mostly whole lines of both formats, now and then a fragment that
        // breaks one.
        static const char* const kCandump[] = {
            "(1.5) can0 181#01\n", "(1436509052.249713) vcan1 12345678#DEADBEEF T\n",
            "(2.000001) can0 7FF#R8 T\n", "(3) can0 000#0201 R\n", "(0.1) can0 080#\n"};
        static const char* const kCsv[] = {"1.000001,Tx,181,0,0,2,00 01,\"a,b\",1\n",
                                           "7.5,Rx,12345678,1,1,8,,,\n", "0.1,Rx,080,0,0,0,,,\n",
                                           "2,Tx,7FF,1,0,3,,\"\"\"\",\n", "3.25,Rx,000,0,0,1,01\n"};
        static const char* const kFragments[] = {"R9",
                                                 " T",
                                                 " X",
                                                 "#",
                                                 ",",
                                                 "\"",
                                                 "1.0000001",
                                                 "FFFFFFFF",
                                                 "0102030405060708090A",
                                                 " ",
                                                 "\n",
                                                 "\r\n",
                                                 "\xEF\xBB\xBF",
                                                 "\t"};
        const char* const* lines = mode & 0x40 ? kCsv : kCandump;
        while (!in.empty() && text.size() < 256) {
            const uint8_t b = in.byte();
            text += b < 248 ? lines[b % 5] : kFragments[b % 14];
        }
    } else {
        text.assign(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                    size > 0 ? size - 1 : 0);
    }
    if (mode & 0x40) text = std::string(trace_files::kCsvHeader) + "\n" + text;

    std::vector<TraceFrame> whole;
    std::string error;
    const bool ok = trace_files::parse_trace_text(text, whole, error);
    FUZZ_CHECK(ok != whole.empty());
    FUZZ_CHECK(ok || !error.empty());
    FUZZ_CHECK(whole.size() <= size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const TraceFrame& f : whole) check_frame(f);

    std::vector<TraceFrame> pieces;
    trace_files::TraceReader reader([&](const TraceFrame& f) { pieces.push_back(f); });
    bool fed = true;
    for (size_t at = 0; at < text.size() && fed; at += piece)
        fed = reader.feed(std::string_view(text).substr(at, piece));
    FUZZ_CHECK((fed && reader.finish()) == ok);
    if (ok) {
        FUZZ_CHECK(pieces.size() == whole.size());
        for (size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(same(pieces[i], whole[i]));
    } else {
        FUZZ_CHECK(reader.error() == error);
    }
    return 0;
}
