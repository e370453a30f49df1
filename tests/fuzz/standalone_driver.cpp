// Runs a fuzz target without libFuzzer: inputs of every length from 0 to 64
// first, then pseudo-random inputs from a fixed seed, so a failure repeats.
//   fuzz_target [COUNT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char* argv[]) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<uint8_t> input;
    for (size_t n = 0; n <= 64; ++n) {
        input.assign(n, 0xFF);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    for (long i = 0; i < count; ++i) {
        input.resize(next() % 300);
        for (auto& b : input) b = static_cast<uint8_t>(next());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs, no failure\n", count + 65);
    return 0;
}
