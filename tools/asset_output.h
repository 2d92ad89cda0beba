// What the asset generators share besides drawing: writing their files and
// the frame of their command line.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace bf::tools {

// Replaces the file's content; throws std::runtime_error when it cannot.
void write_asset_file(const std::filesystem::path& path, std::string_view bytes);

// Runs `generate` on the one folder argument; prints the usage or the error
// on standard error and returns the exit status (0, 1 on failure, 2 usage).
int run_generator(int argc, char** argv, std::string_view usage,
                  const std::function<void(const std::filesystem::path&)>& generate);

}  // namespace bf::tools
