/*
 * Wraps one byte stream in a version-3 compound file: a 512-byte header, then the stream's
 * sectors, one directory sector, the FAT sectors and, for large files, DIFAT sectors. The stream
 * is padded to at least 4096 bytes so that it always sits in regular sectors and no mini FAT or
 * mini stream is written. size_allocation_tables settles how many table sectors are needed before
 * anything is laid out, because every sector number written into the header, the FAT and the DIFAT
 * follows from those counts and this fixed order.
 */
#include "monitor/xls_compound_file.h"

#include <QtEndian>
#include <cstdint>
#include <vector>

namespace {

constexpr int kSectorSize = 512;
constexpr int kDirectoryEntrySize = 128;
// Each FAT entry is a 4-byte sector number, so one 512-byte sector holds 128 of them.
constexpr int kEntriesPerFatSector = kSectorSize / 4;
constexpr int kHeaderFatEntries = 109;  // FAT sector numbers kept in the header
constexpr int kEntriesPerDifatSector = kEntriesPerFatSector - 1;  // the last one chains
constexpr int kMiniStreamCutoff = 4096;

constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

void put_u16(QByteArray& out, int offset, uint16_t v) {
    qToLittleEndian(v, reinterpret_cast<uchar*>(out.data() + offset));
}
void put_u32(QByteArray& out, int offset, uint32_t v) {
    qToLittleEndian(v, reinterpret_cast<uchar*>(out.data() + offset));
}

// Rounds up: 4096 bytes give 8 sectors, 4097 give 9.
int sectors_for(int bytes) {
    return (bytes + kSectorSize - 1) / kSectorSize;
}

// How many FAT and DIFAT sectors a file of `data_sectors` other sectors needs;
// the FAT must also describe its own sectors and the DIFAT's.
void size_allocation_tables(int data_sectors, int& fat_sectors, int& difat_sectors) {
    fat_sectors = 0;
    difat_sectors = 0;
    // Adding table sectors can call for more FAT entries, so the counts are recomputed until they
    // stop changing. Example: 8 stream sectors plus the directory give 9; the first pass finds 1
    // FAT and 0 DIFAT sectors, the second counts 10 sectors, still 1 and 0, and returns.
    for (;;) {
        const int total = data_sectors + fat_sectors + difat_sectors;
        const int fat = (total + kEntriesPerFatSector - 1) / kEntriesPerFatSector;
        // Only FAT sectors beyond the 109 numbers the header holds need DIFAT sectors.
        const int beyond_header = fat > kHeaderFatEntries ? fat - kHeaderFatEntries : 0;
        const int difat = (beyond_header + kEntriesPerDifatSector - 1) / kEntriesPerDifatSector;
        if (fat == fat_sectors && difat == difat_sectors) return;
        fat_sectors = fat;
        difat_sectors = difat;
    }
}

QByteArray directory_entry(const QString& name, uint8_t type, uint32_t child, uint32_t start,
                           uint32_t size) {
    QByteArray entry(kDirectoryEntrySize, '\0');
    const int units = name.size();
    for (int i = 0; i < units; ++i) put_u16(entry, 2 * i, name.at(i).unicode());
    // The stored length is in bytes and includes the two-byte terminator, so "Root Entry", 10
    // units, stores 22; an empty name stores 0, as the unused entries have.
    put_u16(entry, 64, static_cast<uint16_t>(units ? 2 * (units + 1) : 0));
    entry[66] = static_cast<char>(type);
    entry[67] = 1;                  // black: a one-node tree is a valid red-black tree
    put_u32(entry, 68, kNoStream);  // left sibling
    put_u32(entry, 72, kNoStream);  // right sibling
    put_u32(entry, 76, child);
    put_u32(entry, 116, start);
    put_u32(entry, 120, size);
    return entry;
}

}  // namespace

QByteArray compound_file_with_stream(const QString& stream_name, const QByteArray& stream) {
    QByteArray content = stream;
    // Padding to the cutoff keeps the stream out of the mini stream, which the header below
    // declares absent.
    if (content.size() < kMiniStreamCutoff)
        content.append(kMiniStreamCutoff - content.size(), '\0');

    // Sector order: the stream, one directory sector, the FAT, the DIFAT.
    const int stream_sectors = sectors_for(content.size());
    // The directory takes the sector right after the stream's last one.
    const int directory_sector = stream_sectors;
    int fat_sectors = 0, difat_sectors = 0;
    // The extra sector counted here is the directory.
    size_allocation_tables(stream_sectors + 1, fat_sectors, difat_sectors);
    const int first_fat = directory_sector + 1;
    const int first_difat = first_fat + fat_sectors;
    const int total_sectors = first_difat + difat_sectors;

    // The FAT covers whole sectors; entries past the last used sector stay free.
    std::vector<uint32_t> fat(static_cast<size_t>(fat_sectors) * kEntriesPerFatSector, kFreeSector);
    // Each stream sector points to the next and the last ends the chain: with 8 sectors, entries 0
    // to 6 hold 1 to 7 and entry 7 holds the end mark.
    for (int s = 0; s < stream_sectors; ++s)
        fat[s] = s + 1 < stream_sectors ? static_cast<uint32_t>(s + 1) : kEndOfChain;
    fat[directory_sector] = kEndOfChain;
    for (int s = 0; s < fat_sectors; ++s) fat[first_fat + s] = kFatSector;
    for (int s = 0; s < difat_sectors; ++s) fat[first_difat + s] = kDifatSector;

    // The header takes the first 512 bytes, so sector n starts at 512 * (n + 1); sector_offset
    // below relies on that.
    QByteArray file(kSectorSize * (1 + total_sectors), '\0');
    static const uchar kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) file[i] = static_cast<char>(kSignature[i]);
    put_u16(file, 24, 0x003E);  // minor version
    put_u16(file, 26, 0x0003);  // major version 3: 512-byte sectors
    put_u16(file, 28, 0xFFFE);  // little-endian
    put_u16(file, 30, 9);       // sector size 2^9
    put_u16(file, 32, 6);       // mini sector size 2^6
    put_u32(file, 44, static_cast<uint32_t>(fat_sectors));
    put_u32(file, 48, static_cast<uint32_t>(directory_sector));
    put_u32(file, 56, kMiniStreamCutoff);
    put_u32(file, 60, kEndOfChain);  // no mini FAT
    put_u32(file, 68, difat_sectors ? static_cast<uint32_t>(first_difat) : kEndOfChain);
    put_u32(file, 72, static_cast<uint32_t>(difat_sectors));
    // The header lists the first 109 FAT sector numbers; unused slots are marked free.
    for (int i = 0; i < kHeaderFatEntries; ++i)
        put_u32(file, 76 + 4 * i,
                i < fat_sectors ? static_cast<uint32_t>(first_fat + i) : kFreeSector);

    auto sector_offset = [](int sector) { return kSectorSize * (1 + sector); };
    file.replace(sector_offset(0), content.size(), content);

    // The root entry's child 1 is the stream entry that follows; it owns no sectors because there
    // is no mini stream.
    QByteArray directory = directory_entry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    // The stream entry starts at sector 0 and records the padded size, not the caller's original
    // length.
    directory += directory_entry(stream_name.left(31), 2, kNoStream, 0,
                                 static_cast<uint32_t>(content.size()));
    // Two empty entries fill the directory sector: four entries of 128 bytes make 512.
    for (int i = 0; i < 2; ++i) directory += directory_entry(QString(), 0, kNoStream, 0, 0);
    file.replace(sector_offset(directory_sector), directory.size(), directory);

    // The FAT sectors are consecutive, so the whole table is written as one run of entries.
    for (size_t i = 0; i < fat.size(); ++i)
        put_u32(file, sector_offset(first_fat) + static_cast<int>(4 * i), fat[i]);

    // FAT sector numbers beyond the header's 109, 127 per DIFAT sector.
    for (int d = 0; d < difat_sectors; ++d) {
        // DIFAT sector d lists FAT sector numbers from index 109 + 127 * d onward.
        const int base = sector_offset(first_difat + d);
        for (int i = 0; i < kEntriesPerDifatSector; ++i) {
            const int fat_index = kHeaderFatEntries + d * kEntriesPerDifatSector + i;
            put_u32(file, base + 4 * i,
                    fat_index < fat_sectors ? static_cast<uint32_t>(first_fat + fat_index)
                                            : kFreeSector);
        }
        // The last word of each DIFAT sector holds the next DIFAT sector, or the end mark for the
        // last one.
        put_u32(file, base + 4 * kEntriesPerDifatSector,
                d + 1 < difat_sectors ? static_cast<uint32_t>(first_difat + d + 1) : kEndOfChain);
    }
    return file;
}
