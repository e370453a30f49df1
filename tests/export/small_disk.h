// A nearly full file system under one folder, for the process that links
// this file: writes into files there succeed until the free bytes are used
// up; the write that crosses the limit writes what still fits, the next one
// fails with ENOSPC, as on a real disk. Other files are not affected.
#ifndef TARVOLO_TESTS_EXPORT_SMALL_DISK_H
#define TARVOLO_TESTS_EXPORT_SMALL_DISK_H

#include <QString>

namespace small_disk {

class Full {
public:
    Full(const QString& folder, long long free_bytes);
    ~Full();
    Full(const Full&) = delete;
    Full& operator=(const Full&) = delete;
};

}  // namespace small_disk

#endif
