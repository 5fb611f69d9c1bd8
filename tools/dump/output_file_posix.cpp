/*
 * Compares files by identity and replaces an output with a single rename. An empty temporary_
 * means there is nothing to remove, either because creation failed or because commit() succeeded,
 * and the destructor relies on that. writeWholeFile() runs the whole sequence for data in memory.
 */
#include "tools/dump/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

bool isSameFile(std::FILE* file, const std::string& path) {
    struct stat open {
    }, named{};
    return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    // rename() cannot cross file systems, so the new file goes in the target's own folder:
    // out/a.html gives out/.a.html.XXXXXX.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return;
    }
    // As a file made by fopen would be: what the umask allows of rw-rw-rw-.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one is put back at once.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temporary_ = pattern;
}

OutputFile::~OutputFile() {
    if (opened()) unlink(temporary_.c_str());
}

bool OutputFile::commit(std::string& error) {
    if (!opened()) {
        error = error_;
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
    OutputFile output(path);
    if (!output.opened()) return output.commit(error);  // which says why
    std::FILE* file = std::fopen(output.temporaryPath().c_str(), "wb");
    const bool written = file && std::fwrite(data, 1, size, file) == size;
    // fclose() is called before written is tested, so a short write still closes the file and a
    // failed final flush counts as an error.
    if (!file || std::fclose(file) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return output.commit(error);
}
