// A CANopen node for the object-dictionary tests: an SDO server over a map of
// objects, with expedited and segmented upload and download, and the abort
// codes a drive gives for a missing object, a write to a read-only one and a
// value of the wrong length.
#ifndef TARVOLO_TESTS_OD_DICTIONARY_NODE_H
#define TARVOLO_TESTS_OD_DICTIONARY_NODE_H

#include <QByteArray>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>

#include "link/dispatcher.h"
#include "sim/drive.h"
#include "sim/frame.h"

namespace testing_support {

// A simulated drive that answers CANopen SDO requests from the objects map. Uploads and downloads
// share one set of transfer fields (phase_, index_, sub_, data_, offset_, expected_, toggle_), so
// the node follows one transfer at a time.
class DictionaryNode : public sim::Drive {
public:
    // One object entry: its current bytes, whether a download may replace them, and whether a
    // download may change their length (see store()).
    struct Value {
        QByteArray bytes;
        bool writable = true;
        bool any_length = false;  // strings and domains
    };
    // Puts the index in bits 8 to 23 and the sub-index in bits 0 to 7, so 0x1018 sub 1 becomes
    // 0x101801. The std::map therefore orders entries by index, then by sub-index.
    static constexpr uint32_t key(uint16_t index, uint8_t sub) {
        return (uint32_t(index) << 8) | sub;
    }

    explicit DictionaryNode(int node_id) : sim::Drive(node_id, 1231) {}

    // Replaces any entry at the same index and sub-index. The length of bytes becomes the size a
    // later download must match, unless any_length is true.
    void set(uint16_t index, uint8_t sub, const QByteArray& bytes, bool writable = true,
             bool any_length = false) {
        objects[key(index, sub)] = Value{bytes, writable, any_length};
    }
    QByteArray get(uint16_t index, uint8_t sub) const {
        auto it = objects.find(key(index, sub));
        // A missing object and an object holding no bytes both give an empty array.
        return it == objects.end() ? QByteArray() : it->second.bytes;
    }

    std::map<uint32_t, Value> objects;
    // Counts every accepted request frame, including aborts from the client and requests the node
    // refuses.
    int sdo_requests = 0;
    // Time the node takes for each SDO request, as a drive on a real bus does.
    std::chrono::microseconds latency{0};

    // The answer costs time on the tests' manual clock, not real time.
    static void take_time(std::chrono::microseconds time) {
        auto* manual = dynamic_cast<ManualClockPort*>(&FrameDispatcher::instance().port());
        // qFatal stops the whole process rather than failing one test, whenever the dispatcher's
        // port is not a ManualClockPort.
        if (!manual) qFatal("DictionaryNode needs the tests' manual clock (reset_world)");
        manual->advance(time);
    }

    void on_frame(const sim::Frame& f, std::vector<sim::Frame>& replies) override {
        // Only 8-byte frames on the request identifier 0x600 plus the node ID count as SDO
        // requests. For node 5 that is 0x605, and reply() answers on 0x585. Every other frame is
        // ignored without touching any state.
        if (f.id != 0x600u + uint32_t(node_id()) || f.length != 8) return;
        ++sdo_requests;
        // Latency is charged before the command is read, so aborted and refused requests cost the
        // same time as answered ones.
        if (latency.count() > 0) take_time(latency);
        // The command specifier is the top three bits of byte 0. For example, 0x40 gives 2
        // (initiate upload) and 0x23 gives 1 (initiate download).
        const uint8_t cs = f.data[0] >> 5;
        if (cs == 4) return;  // the client aborts: nothing to answer
        if (cs == 2) return initiate_upload(f, replies);
        if (cs == 3) return upload_segment(f, replies);
        if (cs == 1) return initiate_download(f, replies);
        if (cs == 0) return download_segment(f, replies);
        // Specifiers 5 to 7 get abort code 0x05040001, the same code sent for a segment that
        // arrives outside a transfer.
        abort(replies, 0x05040001);
    }

private:
    void reply(std::vector<sim::Frame>& replies, const std::array<uint8_t, 8>& b) {
        sim::Frame r;
        r.id = 0x580u + uint32_t(node_id());
        r.length = 8;
        std::memcpy(r.data.data(), b.data(), 8);
        replies.push_back(r);
    }
    // Sends 0x80, then index_ and sub_ from the last addressed object, then the code in
    // little-endian order. It also drops any transfer in progress.
    void abort(std::vector<sim::Frame>& replies, uint32_t code) {
        reply(replies, {0x80, uint8_t(index_), uint8_t(index_ >> 8), sub_, uint8_t(code),
                        uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)});
        phase_ = Idle;
    }
    // Reads the little-endian index from bytes 1 and 2 and the sub-index from byte 3 into index_
    // and sub_, which abort() and store() use later. A missing object is aborted with 0x06020000.
    bool address(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        index_ = uint16_t(f.data[1] | (f.data[2] << 8));
        sub_ = f.data[3];
        if (objects.count(key(index_, sub_))) return true;
        abort(replies, 0x06020000);
        return false;
    }
    void initiate_upload(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        if (!address(f, replies)) return;
        // operator[] cannot insert here, because address() has just found the key.
        data_ = objects[key(index_, sub_)].bytes;
        const int n = data_.size();
        // Values of 1 to 4 bytes go in one expedited reply, with the number of unused bytes in
        // bits 2 and 3. For 2 bytes, 0x43 | (2 << 2) = 0x4B. An empty value, or one longer than 4
        // bytes, takes the segmented path.
        if (n >= 1 && n <= 4) {
            std::array<uint8_t, 8> b = {
                uint8_t(0x43 | ((4 - n) << 2)), f.data[1], f.data[2], sub_, 0, 0, 0, 0};
            std::memcpy(b.data() + 4, data_.constData(), size_t(n));
            reply(replies, b);
            return;
        }
        // The segmented reply gives the size in bytes 4 and 5, which hold only the low 16 bits of
        // n.
        reply(replies, {0x41, f.data[1], f.data[2], sub_, uint8_t(n), uint8_t(n >> 8), 0, 0});
        phase_ = Uploading;
        offset_ = 0;
        toggle_ = false;
    }
    void upload_segment(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        if (phase_ != Uploading) return abort(replies, 0x05040001);
        // The client's toggle bit (0x10) must alternate starting from 0. A mismatch aborts with
        // 0x05030000.
        if (bool(f.data[0] & 0x10) != toggle_) return abort(replies, 0x05030000);
        // Each segment carries up to 7 bytes. For a 10-byte value, the first reply starts with
        // 0x00 and carries 7 bytes; the second starts with 0x10 | (4 << 1) | 1 = 0x19 and carries
        // 3. An empty value is sent as a single last segment with k = 0, which starts with 0x0F.
        const int k = std::min(7, int(data_.size()) - offset_);
        const bool last = offset_ + k >= data_.size();
        std::array<uint8_t, 8> b = {
            uint8_t((toggle_ ? 0x10 : 0) | ((7 - k) << 1) | (last ? 1 : 0)), 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(b.data() + 1, data_.constData() + offset_, size_t(k));
        offset_ += k;
        toggle_ = !toggle_;
        if (last) phase_ = Idle;
        reply(replies, b);
    }
    void initiate_download(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        if (!address(f, replies)) return;
        if (!objects[key(index_, sub_)].writable) return abort(replies, 0x06010002);
        // With the size bit 0x01 set, the count is 4 minus bits 2 and 3, so 0x2B gives 4 - 2 = 2
        // bytes. Without that bit, all four data bytes are taken.
        const bool expedited = f.data[0] & 0x02;
        if (expedited) {
            const int n = (f.data[0] & 0x01) ? 4 - ((f.data[0] >> 2) & 3) : 4;
            data_ = QByteArray(reinterpret_cast<const char*>(f.data.data() + 4), n);
            if (!store()) return abort(replies, 0x06070010);
        } else {
            // For a segmented download, the total size comes from bytes 4 and 5. It is checked
            // against the object only after the last segment.
            expected_ = int(f.data[4] | (f.data[5] << 8));
            data_.clear();
            phase_ = Downloading;
            toggle_ = false;
        }
        reply(replies, {0x60, f.data[1], f.data[2], sub_, 0, 0, 0, 0});
    }
    void download_segment(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        if (phase_ != Downloading) return abort(replies, 0x05040001);
        if (bool(f.data[0] & 0x10) != toggle_) return abort(replies, 0x05030000);
        // Bits 1 to 3 give the number of unused bytes. For 0x0B they are 5, so 2 bytes are
        // appended, and bit 0 marks this as the last segment.
        data_.append(reinterpret_cast<const char*>(f.data.data() + 1), 7 - ((f.data[0] >> 1) & 7));
        // The acknowledgement echoes the toggle of the segment it answers, taken before toggle_
        // flips.
        const uint8_t t = toggle_ ? 0x10 : 0;
        toggle_ = !toggle_;
        if (f.data[0] & 0x01) {
            // phase_ returns to Idle before the size and store checks, so a refused last segment
            // still ends the transfer.
            phase_ = Idle;
            if (data_.size() != expected_ || !store()) return abort(replies, 0x06070010);
        }
        reply(replies, {uint8_t(0x20 | t), 0, 0, 0, 0, 0, 0, 0});
    }
    // Fixed-size objects keep their size; strings take any length.
    bool store() {
        Value& v = objects[key(index_, sub_)];
        // A refused value leaves the stored bytes unchanged.
        if (!v.any_length && data_.size() != v.bytes.size()) return false;
        v.bytes = data_;
        return true;
    }

    // Uploading means data_ holds a copy being sent from offset_; Downloading means data_ collects
    // segments until expected_ bytes have arrived.
    enum Phase { Idle, Uploading, Downloading } phase_ = Idle;
    uint16_t index_ = 0;
    uint8_t sub_ = 0;
    QByteArray data_;
    int offset_ = 0;
    int expected_ = 0;
    bool toggle_ = false;
};

}  // namespace testing_support

#endif
