// A file of its own in the temporary directory (a recording's, unless another
// extension is given): named after the moment, so that neither two tests nor
// two test processes share one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace testing_support {

inline std::string temporaryPath(const std::string& name, const std::string& extension = ".pcapng") {
    const auto moment = std::chrono::steady_clock::now().time_since_epoch().count();
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(moment) + extension)).string();
}

}  // namespace testing_support
