// The replay driver of the ordinary build: feeds every file of the folders
// (and every file) named on the command line to the fuzz target once, in
// name order. A crash or an abort in the target fails the test; a missing
// or empty corpus fails it too, so a lost corpus cannot pass silently.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& where)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_regular_file(where, error)) {
        files.push_back(where);
        return files;
    }
    if (!std::filesystem::is_directory(where, error)) {
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
        if (entry.is_regular_file(error) && entry.path().filename().string().front() != '.') {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder [folder-or-file...]\n", argv[0]);
        return 2;
    }
    const std::vector<std::filesystem::path> corpus = inputs_of(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "%s: no corpus files in %s\n", argv[0], argv[1]);
        return 1;
    }
    std::size_t fed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::filesystem::path> files = i == 1 ? corpus : inputs_of(argv[i]);
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
                return 1;
            }
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++fed;
        }
    }
    std::printf("%zu inputs replayed\n", fed);
    return 0;
}
