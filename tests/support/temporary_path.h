// A recording's file of its own in the temporary directory: named after the
// moment, so that neither two tests nor two test processes share one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace testing_support {

inline std::string temporaryPath(const std::string& name) {
    const auto moment = std::chrono::steady_clock::now().time_since_epoch().count();
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(moment) + ".pcapng")).string();
}

}  // namespace testing_support
