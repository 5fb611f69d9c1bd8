// Windows has no named pipes in the file system and no fork: the tests that
// need them skip.
#include "tests/link/record_child.h"

#include <cstdlib>

namespace testing_support {

Fifo::Fifo(std::string path) : path_(std::move(path)) {}

Fifo::~Fifo() = default;

bool Fifo::openReader() { return false; }

std::vector<std::uint8_t> Fifo::drain() { return {}; }

void setEnvironmentVariable(const char* name, const char* value) { _putenv_s(name, value); }

std::optional<ChildRun> runInChild(const std::function<std::string()>&, std::chrono::milliseconds) {
    return std::nullopt;
}

}  // namespace testing_support
