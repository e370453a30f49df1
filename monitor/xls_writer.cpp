/*
 * Writes a SheetDescription as a BIFF8 workbook stream inside a compound file. prepare_cells reads
 * every cell first so that the shared string table is complete, because the globals substream that
 * holds the table comes before the sheet. RecordWriter appends records to one QByteArray and
 * patches each length when the record ends, and write_string_table spreads long data over CONTINUE
 * records. The sheet substream's offset is unknown until the globals are written, so write_globals
 * returns where it goes and xls_workbook_bytes patches it in. The finished stream becomes the
 * "Workbook" stream of the compound file.
 */
#include "monitor/xls_writer.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "monitor/xls_compound_file.h"

namespace {

// Record types.
constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kCodepage = 0x0042, kWindow1 = 0x003D,
                   kDateMode = 0x0022, kPrecision = 0x000E, kBookBool = 0x00DA, kFont = 0x0031,
                   kXf = 0x00E0, kStyle = 0x0293, kPalette = 0x0092, kBoundSheet = 0x0085,
                   kCountry = 0x008C, kSst = 0x00FC, kContinue = 0x003C, kExtSst = 0x00FF,
                   kDefaultRowHeight = 0x0225, kWsBool = 0x0081, kDefColWidth = 0x0055,
                   kColInfo = 0x007D, kDimensions = 0x0200, kRow = 0x0208, kLabelSst = 0x00FD,
                   kBlank = 0x0201, kWindow2 = 0x023E, kMergedCells = 0x00E5;

// RecordWriter::end asserts each record's data against this, and the string table and merge
// records are split to stay within it.
constexpr int kMaxRecordData = 8224;
constexpr uint16_t kUtf16CodePage = 1200;
// write_sheet emits rows in groups of this size: the group's ROW records, then the group's cells.
constexpr int kRowsPerBlock = 32;
// 1027 ranges of 8 bytes plus the 2-byte count make 8218 bytes, within one record's 8224.
constexpr int kMaxMergesPerRecord = 1027;

// Palette: index 8 is black; index 22 (silver, 192/192/192 by default) is
// changed to the header grey.
constexpr uint8_t kBlackIndex = 8;
// Palette entry i is colour index i + 8, so index 22 is entry 14, the one write_palette replaces.
constexpr uint8_t kHeaderGreyIndex = 22;
constexpr uint8_t kDefaultForeground = 0x40, kDefaultBackground = 0x41;

// Fonts: records 0-3 are the normal font; index 4 is never used by Excel,
// so the fifth record, the bold font, is index 5.
constexpr int kNormalFont = 0, kBoldFont = 5;

// Cell formats: 0-14 the built-in style formats, 15 the default cell format,
// then one per CellStyle.
constexpr uint16_t kDefaultXf = 15, kTitleXf = 16, kHeaderXf = 17, kBorderedXf = 18;

// Entry i is written as colour index i + 8; write_palette copies every entry except the header
// grey.
constexpr uint8_t kDefaultPalette[56][3] = {
    {0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
    {255, 255, 0},   {255, 0, 255},   {0, 255, 255},   {128, 0, 0},     {0, 128, 0},
    {0, 0, 128},     {128, 128, 0},   {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
    {128, 128, 128}, {153, 153, 255}, {153, 51, 102},  {255, 255, 204}, {204, 255, 255},
    {102, 0, 102},   {255, 128, 128}, {0, 102, 204},   {204, 204, 255}, {0, 0, 128},
    {255, 0, 255},   {255, 255, 0},   {0, 255, 255},   {128, 0, 128},   {128, 0, 0},
    {0, 128, 128},   {0, 0, 255},     {0, 204, 255},   {204, 255, 255}, {204, 255, 204},
    {255, 255, 153}, {153, 204, 255}, {255, 153, 204}, {204, 153, 255}, {255, 204, 153},
    {51, 102, 255},  {51, 204, 204},  {153, 204, 0},   {255, 204, 0},   {255, 153, 0},
    {255, 102, 0},   {102, 102, 153}, {150, 150, 150}, {0, 51, 102},    {51, 153, 102},
    {0, 51, 0},      {51, 51, 0},     {153, 51, 0},    {153, 51, 102},  {51, 51, 153},
    {51, 51, 51},
};

// Appends little-endian values to a QByteArray it refers to; the array must outlive it.
class Bytes {
public:
    explicit Bytes(QByteArray& out) : out_(out) {}
    void u8(uint8_t v) { out_.append(static_cast<char>(v)); }
    void u16(uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        out_.append(b, 2);
    }
    void u32(uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }
    // Characters of a string: one byte each when every one fits in Latin-1
    // (the "compressed" form), otherwise UTF-16LE.
    void chars(const QString& s, int from, int count, bool wide) {
        const QChar* p = s.constData() + from;
        if (wide) {
            for (int i = 0; i < count; ++i) u16(p[i].unicode());
        } else {
            for (int i = 0; i < count; ++i) u8(static_cast<uint8_t>(p[i].unicode()));
        }
    }
    int size() const { return out_.size(); }
    QByteArray& raw() { return out_; }

private:
    QByteArray& out_;
};

// Decides between the one-byte and the UTF-16 form: any character above 0xFF forces UTF-16.
bool needs_wide_chars(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0xFF) return true;
    return false;
}

// Writes records into one stream; a record's length is patched when it ends.
class RecordWriter {
public:
    // The Bytes helper writes into the same stream, so what begin returns appends to the open
    // record.
    explicit RecordWriter(QByteArray& stream) : stream_(stream), bytes_(stream) {}

    // Writes the type and a zero length placeholder; only one record can be open, since start_ is
    // overwritten.
    Bytes& begin(uint16_t type) {
        start_ = stream_.size();
        bytes_.u16(type);
        bytes_.u16(0);
        return bytes_;
    }
    // The length excludes the 4-byte record header.
    void end() {
        const int length = stream_.size() - start_ - 4;
        Q_ASSERT(length <= kMaxRecordData);
        qToLittleEndian(static_cast<uint16_t>(length), stream_.data() + start_ + 2);
    }
    // Room left in the open record.
    int room() const { return kMaxRecordData - (stream_.size() - start_ - 4); }
    int record_start() const { return start_; }
    int position() const { return stream_.size(); }
    Bytes& bytes() { return bytes_; }

private:
    QByteArray& stream_;
    Bytes bytes_;
    int start_ = 0;
};

// 8-bit length string (font and sheet names).
void short_unicode_string(Bytes& b, const QString& s) {
    // Cut to 255 characters because the length is stored in one byte.
    const QString text = s.left(255);
    const bool wide = needs_wide_chars(text);
    b.u8(static_cast<uint8_t>(text.size()));
    b.u8(wide ? 1 : 0);
    b.chars(text, 0, text.size(), wide);
}

// The shared string table: every distinct text once, cells refer to it by index.
class StringTable {
public:
    // Every call counts as a reference, repeats included: adding "a", "b", "a" returns 0, 1, 0
    // with 3 references and 2 strings.
    uint32_t add(const QString& text) {
        ++references_;
        auto it = index_.constFind(text);
        if (it != index_.constEnd()) return it.value();
        const uint32_t i = static_cast<uint32_t>(strings_.size());
        index_.insert(text, i);
        strings_.append(text);
        return i;
    }
    const QVector<QString>& strings() const { return strings_; }
    uint32_t references() const { return references_; }

private:
    QHash<QString, uint32_t> index_;
    QVector<QString> strings_;
    uint32_t references_ = 0;
};

// One EXTSST entry: a string's absolute position in the stream and its offset within the record it
// starts in.
struct Bucket {
    uint32_t stream_position;
    uint16_t record_offset;
};

// SST with its CONTINUE records, then EXTSST. A string's length and flags
// never straddle two records; its characters may, the continuation opening
// with a flags byte of its own.
void write_string_table(RecordWriter& w, const StringTable& table) {
    const QVector<QString>& strings = table.strings();
    // At least 8 strings per bucket; 2000 strings give 2000 / 128 + 1 = 16.
    const int per_bucket = std::max(8, strings.size() / 128 + 1);
    QVector<Bucket> buckets;

    Bytes& b = w.begin(kSst);
    // The header holds total references first, then the number of distinct strings.
    b.u32(table.references());
    b.u32(static_cast<uint32_t>(strings.size()));
    for (int i = 0; i < strings.size(); ++i) {
        const QString& s = strings[i];
        const bool wide = needs_wide_chars(s);
        const int char_size = wide ? 2 : 1;
        // The 3-byte length and flags plus the first character must fit in one record, so a new
        // CONTINUE starts when they do not; an empty string needs only the 3 bytes.
        if (w.room() < 3 + (s.isEmpty() ? 0 : char_size)) {
            w.end();
            w.begin(kContinue);
        }
        // Recorded after any switch of record, so the bucket points at the string's header.
        if (i % per_bucket == 0)
            buckets.append({static_cast<uint32_t>(w.position()),
                            static_cast<uint16_t>(w.position() - w.record_start())});
        b.u16(static_cast<uint16_t>(s.size()));
        b.u8(wide ? 1 : 0);
        int done = 0;
        for (;;) {
            // Rounding down keeps a two-byte character whole: with 5 bytes of room, a wide string
            // takes 2 characters here.
            const int n = std::min(s.size() - done, w.room() / char_size);
            b.chars(s, done, n, wide);
            done += n;
            if (done == s.size()) break;
            w.end();
            w.begin(kContinue);
            // Each continuation repeats the flags byte, which uses one byte of the new record's
            // room.
            b.u8(wide ? 1 : 0);
        }
    }
    w.end();

    Bytes& e = w.begin(kExtSst);
    // EXTSST holds the bucket size, then 8 bytes per bucket: position, offset and a zero word.
    e.u16(static_cast<uint16_t>(per_bucket));
    for (const Bucket& bucket : buckets) {
        e.u32(bucket.stream_position);
        e.u16(bucket.record_offset);
        e.u16(0);
    }
    w.end();
}

void write_bof(RecordWriter& w, uint16_t substream) {
    Bytes& b = w.begin(kBof);
    b.u16(0x0600);  // BIFF8
    b.u16(substream);
    b.u16(0x0DBB);  // build
    b.u16(0x07CC);  // year
    b.u32(0);
    b.u32(0x00000006);  // lowest version that can read the file: Excel 97
    w.end();
}

void write_u16_record(RecordWriter& w, uint16_t type, uint16_t value) {
    w.begin(type).u16(value);
    w.end();
}

// Every font is 10-point Arial; only the weight and the bold flag differ.
void write_font(RecordWriter& w, bool bold) {
    Bytes& b = w.begin(kFont);
    b.u16(200);                // 10 pt in twips
    b.u16(bold ? 0x0001 : 0);  // the old bold flag, still read by some readers; not italic
    b.u16(0x7FFF);             // automatic colour
    b.u16(bold ? 700 : 400);
    b.u16(0);  // no super/subscript
    b.u8(0);   // no underline
    b.u8(0);   // family
    b.u8(0);   // character set
    b.u8(0);
    short_unicode_string(b, QStringLiteral("Arial"));
    w.end();
}

// Settings for one XF record; the defaults give the default cell format written as XF 15.
struct XfLook {
    uint16_t font = kNormalFont;
    bool style_xf = false;
    uint8_t alignment = 0x20;  // general horizontally, bottom vertically
    uint8_t used_attributes = 0;
    bool borders = false;
    bool grey_fill = false;
};

void write_xf(RecordWriter& w, const XfLook& look) {
    Bytes& b = w.begin(kXf);
    b.u16(look.font);
    b.u16(0);                                // number format General
    b.u16(look.style_xf ? 0xFFF5 : 0x0001);  // locked; style XFs have no parent
    b.u8(look.alignment);
    b.u8(0);  // no rotation
    b.u8(0);  // no indent
    b.u8(look.used_attributes);
    // A thin line on all four sides in the low bits, with the left and right colours set to black.
    const uint32_t thin_all_sides = look.borders ? 0x1111u : 0u;
    const uint32_t side_colours = look.borders ? (kBlackIndex << 16) | (kBlackIndex << 23) : 0u;
    b.u32(thin_all_sides | side_colours);
    // Top and bottom colours sit at bits 0 and 7; bit 26 selects a solid fill pattern.
    const uint32_t top_bottom_colours = look.borders ? kBlackIndex | (kBlackIndex << 7) : 0u;
    const uint32_t solid_fill = look.grey_fill ? (1u << 26) : 0u;
    b.u32(top_bottom_colours | solid_fill);
    const uint16_t foreground = look.grey_fill ? kHeaderGreyIndex : kDefaultForeground;
    // The fill's foreground colour takes the low 7 bits and the background the next bits up.
    b.u16(static_cast<uint16_t>(foreground | (kDefaultBackground << 7)));
    w.end();
}

// XF numbers follow write order: 0 to 14 style formats, 15 the default, then title, header and
// bordered, matching kTitleXf, kHeaderXf and kBorderedXf; reordering these calls breaks those
// constants.
void write_cell_formats(RecordWriter& w) {
    XfLook normal_style;
    normal_style.style_xf = true;
    write_xf(w, normal_style);
    XfLook other_style = normal_style;
    other_style.used_attributes = 0xF4;
    for (int i = 1; i < 15; ++i) write_xf(w, other_style);
    write_xf(w, XfLook{});  // 15: the default cell format

    constexpr uint8_t kCentred = 0x02, kWrap = 0x08, kMiddle = 0x10;
    constexpr uint8_t kAllAttributesOwn = 0xFC;
    XfLook title;
    title.alignment = kCentred | kWrap | kMiddle;
    title.used_attributes = kAllAttributesOwn;
    write_xf(w, title);
    XfLook header;
    header.font = kBoldFont;
    header.alignment = kCentred | kMiddle;
    header.used_attributes = kAllAttributesOwn;
    header.borders = true;
    header.grey_fill = true;
    write_xf(w, header);
    XfLook bordered;
    bordered.used_attributes = kAllAttributesOwn;
    bordered.borders = true;
    write_xf(w, bordered);
}

void write_palette(RecordWriter& w) {
    Bytes& b = w.begin(kPalette);
    b.u16(56);
    for (int i = 0; i < 56; ++i) {
        // Loop index i is colour index i + 8, so this is true only for entry 14.
        const bool grey = i + 8 == kHeaderGreyIndex;
        b.u8(grey ? kHeaderGreyRed : kDefaultPalette[i][0]);
        b.u8(grey ? kHeaderGreyGreen : kDefaultPalette[i][1]);
        b.u8(grey ? kHeaderGreyBlue : kDefaultPalette[i][2]);
        b.u8(0);
    }
    w.end();
}

// Workbook globals; returns where the BOUNDSHEET's sheet offset is to be patched.
int write_globals(RecordWriter& w, const SheetDescription& sheet, const StringTable& strings) {
    write_bof(w, 0x0005);
    write_u16_record(w, kCodepage, kUtf16CodePage);
    Bytes& win = w.begin(kWindow1);
    win.u16(0);
    win.u16(0);
    win.u16(0x4000);
    win.u16(0x2000);
    win.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    win.u16(0);       // active sheet
    win.u16(0);       // first visible tab
    win.u16(1);       // selected sheets
    win.u16(0x0258);  // tab bar width ratio
    w.end();
    write_u16_record(w, kDateMode, 0);
    write_u16_record(w, kPrecision, 1);
    write_u16_record(w, kBookBool, 0);
    // Four normal fonts first so that the bold one lands at index 5, the value of kBoldFont.
    for (int i = 0; i < 4; ++i) write_font(w, false);
    write_font(w, true);
    write_cell_formats(w);
    Bytes& style = w.begin(kStyle);
    style.u16(0x8000);  // built-in style on XF 0
    style.u8(0);        // "Normal"
    style.u8(0xFF);
    w.end();
    write_palette(w);

    Bytes& bound = w.begin(kBoundSheet);
    // Taken after begin, so it is the first data byte of the BOUNDSHEET record, where the sheet
    // offset goes.
    const int sheet_offset_at = w.position();
    bound.u32(0);  // patched once the globals are complete
    bound.u8(0);   // visible
    bound.u8(0);   // worksheet
    short_unicode_string(bound, sheet.name);
    w.end();

    Bytes& country = w.begin(kCountry);
    country.u16(1);
    country.u16(1);
    w.end();
    // The table is already complete here because prepare_cells ran before the globals.
    write_string_table(w, strings);
    w.begin(kEof);
    w.end();
    return sheet_offset_at;
}

uint16_t xf_for(CellStyle style) {
    switch (style) {
        case CellStyle::Title:
            return kTitleXf;
        case CellStyle::Header:
            return kHeaderXf;
        case CellStyle::Bordered:
            return kBorderedXf;
        case CellStyle::None:
            break;
    }
    return kDefaultXf;
}

// Example: 20 characters give (140 + 5) / 7 * 256 = 5302.857, stored as 5302; the clamp keeps the
// result in 16 bits.
uint16_t column_width_units(double characters) {
    // Excel stores widths in 1/256 of a character and adds the cell padding
    // (5 pixels of a 7-pixel digit) to the width the user sees.
    const double stored = std::floor((characters * 7 + 5) / 7 * 256);
    return static_cast<uint16_t>(std::clamp(stored, 0.0, 65535.0));
}

struct PreparedCell {
    uint16_t column;
    uint16_t xf;
    bool has_text;
    uint32_t string_index;
};

void write_row_record(RecordWriter& w, const SheetDescription& sheet, int row) {
    // A missing height function or a negative height keeps the default height and leaves the
    // custom-height flag unset.
    const double height = sheet.row_height ? sheet.row_height(row) : -1;
    const bool custom = height >= 0;
    Bytes& b = w.begin(kRow);
    b.u16(static_cast<uint16_t>(row));
    b.u16(0);
    b.u16(static_cast<uint16_t>(sheet.column_count));
    // Heights are in twips: 30 points become 600, and anything above 409 points is capped at 409.
    b.u16(custom ? static_cast<uint16_t>(std::lround(std::min(height, 409.0) * 20)) : 0x80FF);
    b.u16(0);
    b.u16(0);
    const uint32_t height_set = custom ? 0x40u : 0u;
    // The row's format, the default XF 15, sits in the upper 16 bits.
    b.u32(0x100u | height_set | (uint32_t{kDefaultXf} << 16));
    w.end();
}

// A cell with text becomes a LABELSST pointing into the string table; one with only a style
// becomes a BLANK carrying its format.
void write_cells(RecordWriter& w, int row, const QVector<PreparedCell>& cells) {
    for (const PreparedCell& c : cells) {
        Bytes& b = w.begin(c.has_text ? kLabelSst : kBlank);
        b.u16(static_cast<uint16_t>(row));
        b.u16(c.column);
        b.u16(c.xf);
        if (c.has_text) b.u32(c.string_index);
        w.end();
    }
}

// Reads every cell once: its text goes into the string table, and what the
// sheet substream needs is kept per row.
QVector<QVector<PreparedCell>> prepare_cells(const SheetDescription& sheet, StringTable& strings) {
    // One list per sheet row, each holding only the cells that will be written.
    QVector<QVector<PreparedCell>> rows(sheet.row_count);
    for (int r = 0; r < sheet.row_count; ++r) {
        QVector<PreparedCell>& cells = rows[r];
        cells.reserve(sheet.column_count);
        for (int c = 0; c < sheet.column_count; ++c) {
            const QString text = sheet.text ? sheet.text(r, c).left(kMaxCellTextLength) : QString();
            const CellStyle style = sheet.style ? sheet.style(r, c) : CellStyle::None;
            // A cell with neither text nor style is skipped and gets no record.
            if (text.isEmpty() && style == CellStyle::None) continue;
            PreparedCell cell{static_cast<uint16_t>(c), xf_for(style), !text.isEmpty(), 0};
            if (cell.has_text) cell.string_index = strings.add(text);
            cells.append(cell);
        }
    }
    return rows;
}

void write_sheet(RecordWriter& w, const SheetDescription& sheet,
                 const QVector<QVector<PreparedCell>>& rows) {
    write_bof(w, 0x0010);
    Bytes& drh = w.begin(kDefaultRowHeight);
    drh.u16(0);
    drh.u16(255);
    w.end();
    write_u16_record(w, kWsBool, 0x04C1);
    write_u16_record(w, kDefColWidth, 8);
    // Negative widths keep the default, and widths beyond column_count are ignored.
    for (int c = 0; c < sheet.column_widths.size() && c < sheet.column_count; ++c) {
        if (sheet.column_widths[c] < 0) continue;
        Bytes& b = w.begin(kColInfo);
        b.u16(static_cast<uint16_t>(c));
        b.u16(static_cast<uint16_t>(c));
        b.u16(column_width_units(sheet.column_widths[c]));
        b.u16(kDefaultXf);
        b.u16(sheet.column_widths[c] == 0 ? 0x0001 : 0x0000);  // a zero width hides the column
        b.u16(0);
        w.end();
    }
    Bytes& dim = w.begin(kDimensions);
    dim.u32(0);
    // The row and column ends are one past the last used, so they equal the counts.
    dim.u32(static_cast<uint32_t>(sheet.row_count));
    dim.u16(0);
    dim.u16(static_cast<uint16_t>(sheet.column_count));
    dim.u16(0);
    w.end();

    // Rows in blocks of 32: the ROW records of the block, then its cells.
    for (int first = 0; first < sheet.row_count; first += kRowsPerBlock) {
        const int last = std::min(first + kRowsPerBlock, sheet.row_count);
        for (int r = first; r < last; ++r) write_row_record(w, sheet, r);
        for (int r = first; r < last; ++r) write_cells(w, r, rows[r]);
    }

    Bytes& win = w.begin(kWindow2);
    win.u16(0x06B6);  // gridlines, headers, zeros, default grid colour, outline, selected, shown
    win.u16(0);
    win.u16(0);
    win.u16(64);
    win.u16(0);
    win.u16(0);
    win.u16(0);
    win.u32(0);
    w.end();

    // 2000 merges are written as one record of 1027 ranges and one of 973.
    for (int first = 0; first < sheet.merges.size(); first += kMaxMergesPerRecord) {
        const int count = std::min(kMaxMergesPerRecord, sheet.merges.size() - first);
        Bytes& b = w.begin(kMergedCells);
        b.u16(static_cast<uint16_t>(count));
        for (int i = first; i < first + count; ++i) {
            const CellRange& m = sheet.merges[i];
            b.u16(static_cast<uint16_t>(m.first_row));
            b.u16(static_cast<uint16_t>(m.last_row));
            b.u16(static_cast<uint16_t>(m.first_column));
            b.u16(static_cast<uint16_t>(m.last_column));
        }
        w.end();
    }
    w.begin(kEof);
    w.end();
}

}  // namespace

bool fits_xls(const SheetDescription& sheet) {
    return sheet.row_count <= kXlsMaxRows && sheet.column_count <= kXlsMaxColumns;
}

QByteArray xls_workbook_bytes(const SheetDescription& sheet) {
    // An oversize sheet gives an empty array, which run_export never reaches because it checks
    // fits first.
    if (!fits_xls(sheet)) return {};
    StringTable strings;
    const QVector<QVector<PreparedCell>> rows = prepare_cells(sheet, strings);

    QByteArray stream;
    // Only a capacity guess of about 24 bytes per cell plus the globals; the stream grows past it
    // if needed.
    stream.reserve(sheet.row_count * sheet.column_count * 24 + 4096);
    RecordWriter w(stream);
    const int sheet_offset_at = write_globals(w, sheet, strings);
    // The stream's size at this point is where the sheet's BOF record will start, which is the
    // offset BOUNDSHEET must hold.
    qToLittleEndian(static_cast<uint32_t>(stream.size()), stream.data() + sheet_offset_at);
    write_sheet(w, sheet, rows);
    return compound_file_with_stream(QStringLiteral("Workbook"), stream);
}
