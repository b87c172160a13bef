// Runs a libFuzzer target's entry point without libFuzzer: the seed files given on the command line (a folder
// standing for the files in it), then random inputs and random mutations of the seeds for the given number
// of seconds (none with --seconds=0). `make test` uses it as the short version of the fuzz run, and links
// every fuzz target with it in the replay build (ORVEX_FUZZ_REPLAY).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    double seconds = 2;
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(arg.c_str() + 10);
            continue;
        }
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (auto& entry : std::filesystem::directory_iterator(arg)) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
        for (auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    std::mt19937_64 random(20261216);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::vector<uint8_t> input;
        if (!seeds.empty() && random() % 2 == 0) {
            input = seeds[random() % seeds.size()];
            for (int k = 0, n = 1 + int(random() % 8); k < n && !input.empty(); k++) {
                input[random() % input.size()] = uint8_t(random());
            }
        } else {
            input.resize(random() % 512);
            for (auto& b : input) b = uint8_t(random());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        runs++;
    }
    std::cout << runs << " inputs run\n";
    return 0;
}
