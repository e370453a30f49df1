// The virtual CAN bus line protocol on any bytes a peer could send: the line
// splitter keeps no line above its limit, and every line either side
// accepts is a frame within bounds whose written form reads back the same.
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "virtualcan/line.h"

namespace {

void check_frame(const virtualcan::Frame& f) {
    FUZZ_CHECK(f.id <= (f.extended ? 0x1FFFFFFFu : 0x7FFu));
    FUZZ_CHECK(f.length <= (f.fd ? 64 : 8));
    FUZZ_CHECK(!(f.remote && f.fd));
    const std::string line = virtualcan::format_frame(f);
    virtualcan::Frame again;
    FUZZ_CHECK(virtualcan::parse_frame(line.data(), line.size(), again));
    FUZZ_CHECK(again.id == f.id && again.length == f.length && again.remote == f.remote &&
               again.extended == f.extended && again.fd == f.fd);
    FUZZ_CHECK(std::memcmp(again.data, f.data, f.length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The first byte cuts the stream into reads of that size, as a socket
    // would; with its high bit set, the bytes are read as letters of the
    // protocol, so that random inputs make well-formed lines often.
    const uint8_t mode = in.byte();
    const size_t piece = 1 + mode % 64;
    std::string stream(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                       size > 0 ? size - 1 : 0);
    if (mode & 0x80) {
        static const char kLetters[] = "0123456789abcdefABCDEF#####RXFBEL:\n\n can0:connect:";
        for (char& c : stream) c = kLetters[static_cast<uint8_t>(c) % (sizeof kLetters - 1)];
    }
    const char* bytes = stream.data();
    const size_t length = stream.size();
    virtualcan::LineSplitter splitter;
    for (size_t at = 0; at < length; at += piece) {
        splitter.feed(bytes + at, std::min(piece, length - at), [](const char* line, size_t n) {
            FUZZ_CHECK(n <= virtualcan::kMaxLineLength);
            virtualcan::Frame f;
            if (virtualcan::parse_frame(line, n, f)) check_frame(f);
            const virtualcan::ClientLine c = virtualcan::parse_client_line(line, n);
            if (c.kind == virtualcan::ClientLine::FrameLine) {
                FUZZ_CHECK(virtualcan::parse_frame(c.frame_text.data(), c.frame_text.size(), f));
                check_frame(f);
            }
            virtualcan::Endpoint e;
            std::string error;
            if (!virtualcan::parse_interface(std::string(line, n), e, error))
                FUZZ_CHECK(!error.empty());
        });
    }
    return 0;
}
