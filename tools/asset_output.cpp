/*
 * Writes a whole asset file from memory and wraps a generator's command line, so that an exception
 * thrown while generating, such as the one from write_asset_file, becomes a message on standard
 * error and exit status 1.
 */
#include "asset_output.h"

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace bf::tools {

void write_asset_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A stream that failed to open or write stays failed, so this one test covers opening, writing
    // and flushing.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int run_generator(int argc, char** argv, std::string_view usage,
                  const std::function<void(const std::filesystem::path&)>& generate) {
    if (argc != 2) {
        std::cerr << "usage: " << usage << '\n';
        return 2;
    }
    try {
        generate(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace bf::tools
