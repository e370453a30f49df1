/*
 * Writes and reads the scope's CSV text. write_csv merges the chosen channels' series by time,
 * like a k-way merge: each pass takes the earliest next time among them and gathers every channel
 * that has a sample at exactly that time into one row. Rows are built by csv_row and written in
 * batches of about 1 MiB. read_csv checks the header against the same column names and turns each
 * line back into a SampleRow.
 */
#include "scope/scope_csv.h"

#include <QIODevice>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace scope {

namespace {

// The names are listed in Channel index order; read_csv finds a column's channel by its place in
// this list.
const std::array<const char*, kChannelCount> kColumnNames{"position_cnt", "speed_cnt_per_s",
                                                          "current_mA", "target"};

// A whole value below 1e15 is written without a fraction, so 1200.0 gives "1200". Any other value
// gets 12 significant digits, so 0.5 gives "0.5".
QString number(double v) {
    // Whole numbers (the drive's counts) without a fraction; others with what they need.
    if (v == static_cast<double>(static_cast<long long>(v)) && std::abs(v) < 1e15)
        return QString::number(static_cast<long long>(v));
    return QString::number(v, 'g', 12);
}

}  // namespace

QString csv_header(const ChannelSet& channels) {
    QStringList cells{QStringLiteral("time_s")};
    for (int c = 0; c < kChannelCount; ++c)
        if (channels[c]) cells << QString::fromLatin1(kColumnNames[c]);
    return cells.join(',');
}

QString csv_row(const SampleRow& row, const ChannelSet& channels) {
    // The time is written with 6 decimals, which resolves microseconds.
    QStringList cells{QString::number(row.time_s, 'f', 6)};
    for (int c = 0; c < kChannelCount; ++c)
        if (channels[c]) cells << (row.has[c] ? number(row.value[c]) : QString());
    return cells.join(',');
}

bool write_csv(QIODevice& out, const SampleRecord& record, const ChannelSet& channels, double t0,
               double t1, QString* error) {
    // next[c] is each channel's read position, starting at its first sample at or after t0.
    std::array<size_t, kChannelCount> next{};
    for (int c = 0; c < kChannelCount; ++c)
        next[c] = record.series(Channel(c)).first_at_or_after(t0);
    QByteArray text = (csv_header(channels) + "\n").toUtf8();
    for (;;) {
        // The earliest time that any shown channel has next.
        double t = std::numeric_limits<double>::infinity();
        for (int c = 0; c < kChannelCount; ++c) {
            const SampleSeries& s = record.series(Channel(c));
            if (channels[c] && next[c] < s.size()) t = std::min(t, s.time(next[c]));
        }
        // The negated test also ends the loop when t is still infinity, which means every shown
        // channel has run out.
        if (!(t <= t1)) break;
        SampleRow row;
        row.time_s = t;
        for (int c = 0; c < kChannelCount; ++c) {
            const SampleSeries& s = record.series(Channel(c));
            // Only exactly equal times join one row; channels sampled at different times get
            // separate rows, with empty cells in between.
            if (channels[c] && next[c] < s.size() && s.time(next[c]) == t)
                row.set(Channel(c), s.value(next[c]++));
        }
        text += (csv_row(row, channels) + "\n").toUtf8();
        // Text is written out in chunks of about 1 MiB so a long record is never held whole; a
        // write that falls short leaves the loop.
        if (text.size() > (1 << 20)) {
            if (out.write(text) != text.size()) break;
            text.clear();
        }
    }
    if (out.write(text) != text.size()) {
        if (error) *error = out.errorString();
        return false;
    }
    return true;
}

// rows and channels are reset first. On a failure, rows keeps the lines read before the bad one.
bool read_csv(QIODevice& in, std::vector<SampleRow>& rows, ChannelSet& channels, QString* error) {
    auto fail = [error](int line, const QString& why) {
        if (error) *error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return false;
    };
    rows.clear();
    channels = {};
    // trimmed removes the line end, including a CR.
    const QStringList header = QString::fromUtf8(in.readLine()).trimmed().split(',');
    if (header.isEmpty() || header[0] != QLatin1String("time_s"))
        return fail(1, QStringLiteral("the header does not start with time_s"));
    std::vector<int> column_channel;
    for (int i = 1; i < header.size(); ++i) {
        int found = -1;
        for (int c = 0; c < kChannelCount; ++c)
            if (header[i] == QLatin1String(kColumnNames[c])) found = c;
        // A repeated column is rejected as well, with the same message.
        if (found < 0 || channels[found])
            return fail(1, QStringLiteral("unknown column ") + header[i]);
        channels[found] = true;
        column_channel.push_back(found);
    }
    int line = 1;
    while (!in.atEnd()) {
        // Blank lines still advance the count, so error line numbers match the file.
        ++line;
        const QString text = QString::fromUtf8(in.readLine()).trimmed();
        if (text.isEmpty()) continue;
        const QStringList cells = text.split(',');
        // Every line must have as many cells as the header; an empty cell leaves its channel unset
        // in that row.
        if (cells.size() != header.size())
            return fail(line, QStringLiteral("wrong number of cells"));
        SampleRow row;
        bool ok = false;
        row.time_s = cells[0].toDouble(&ok);
        if (!ok) return fail(line, QStringLiteral("time is not a number"));
        for (int i = 1; i < cells.size(); ++i) {
            if (cells[i].isEmpty()) continue;
            const double v = cells[i].toDouble(&ok);
            if (!ok) return fail(line, QStringLiteral("value is not a number"));
            row.set(Channel(column_channel[i - 1]), v);
        }
        rows.push_back(row);
    }
    return true;
}

}  // namespace scope
