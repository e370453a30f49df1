/*
 * Simulates a nearly full disk under one folder by defining the C `write()` symbol, so every
 * `write()` in the process lands here and is forwarded to the next definition found through
 * `dlsym(RTLD_NEXT)`. A `small_disk::Full` object sets the folder prefix and byte budget under the
 * mutex, then raises the `active` flag. While that flag is set, each write checks the descriptor's
 * path in `/proc/self/fd` and, if it lies under the prefix, is cut to the remaining budget.
 * Destroying the object only clears the flag.
 */
#include "tests/export/small_disk.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> active{false};
std::mutex state_mutex;
std::string folder_prefix;  // absolute, ending in '/'
long long free_left = 0;

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction real_write() {
    // Looked up once, on the first call, and cached in a function-local static.
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next;
}

bool inside_folder(int fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    // `readlink` does not add a terminator, so it is added here; one byte was kept free for it.
    target[n] = '\0';
    return strncmp(target, folder_prefix.c_str(), folder_prefix.size()) == 0;
}

}  // namespace

// Every write() of this process passes here (Qt's file engine calls write()
// directly); only files inside the full folder are limited.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    if (!active.load()) return real_write()(fd, buffer, count);
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!inside_folder(fd)) return real_write()(fd, buffer, count);
    // A zero-byte write is still forwarded when the budget is spent, so only real data gets
    // `ENOSPC`.
    if (count > 0 && free_left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    // The write that crosses the limit is shortened. For example, with 100 bytes left, a 300-byte
    // write passes 100 bytes and the next one fails.
    const size_t allowed =
        count <= static_cast<size_t>(free_left) ? count : static_cast<size_t>(free_left);
    const ssize_t written = real_write()(fd, buffer, allowed);
    if (written > 0) free_left -= written;
    return written;
}

namespace small_disk {

Full::Full(const QString& folder, long long free_bytes) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // The canonical path with a trailing '/' keeps `/tmp/ab` from matching a prefix `/tmp/a`, and
    // matches the resolved link targets.
    folder_prefix = QFile::encodeName(QDir(folder).canonicalPath()).toStdString() + "/";
    free_left = free_bytes;
    active = true;
}

Full::~Full() {
    // The prefix and budget are left as they are; clearing the flag alone sends later writes
    // straight through.
    active = false;
}

}  // namespace small_disk
