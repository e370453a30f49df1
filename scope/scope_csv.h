// The scope's CSV files: one header row, then one row per sample time with
// the time in seconds and a column per channel; a channel without a sample at
// that time leaves its cell empty. Numbers use '.' and no thousands separator.
//
//   time_s,position_cnt,speed_cnt_per_s,current_mA,target
//   0.001000,1200,5000,310,
#ifndef TARVOLO_SCOPE_SCOPE_CSV_H
#define TARVOLO_SCOPE_SCOPE_CSV_H

#include <QString>
#include <array>
#include <vector>

#include "scope/sample_record.h"

class QIODevice;

namespace scope {

using ChannelSet = std::array<bool, kChannelCount>;

QString csv_header(const ChannelSet& channels);
QString csv_row(const SampleRow& row, const ChannelSet& channels);

// Writes the samples of `channels` with times in [t0, t1], rows merged by time.
// False (with `error` set) when the device refuses the text.
bool write_csv(QIODevice& out, const SampleRecord& record, const ChannelSet& channels, double t0,
               double t1, QString* error);

// Reads a file written by write_csv (or by the recorder) back into rows.
// False with `error` naming the line on anything it does not understand.
bool read_csv(QIODevice& in, std::vector<SampleRow>& rows, ChannelSet& channels, QString* error);

}  // namespace scope

#endif
