// A node that follows a script: each frame it receives is compared with the
// next expected request at the moment it is sent, and the replies written
// beside that request go back at once. Frames are written as in
// testing_support::describe ("601 40 08 10 00 00 00 00 00").
#ifndef TARVOLO_TESTS_CANOPEN_SCRIPTED_NODE_H
#define TARVOLO_TESTS_CANOPEN_SCRIPTED_NODE_H

#include <QStringList>
#include <vector>

#include "sim/drive.h"
#include "sim/frame.h"
#include "tests/support/test_support.h"

namespace testing_support {

struct ScriptStep {
    QString request;
    QStringList replies;
};

inline sim::Frame frame_from_text(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    sim::Frame f;
    f.id = parts.value(0).toUInt(nullptr, 16);
    f.length = uint8_t(parts.size() - 1);
    for (int i = 1; i < parts.size() && i <= 8; ++i)
        f.data[i - 1] = uint8_t(parts[i].toUInt(nullptr, 16));
    return f;
}

class ScriptedNode : public sim::Drive {
public:
    ScriptedNode(int node_id, std::vector<ScriptStep> script)
        : sim::Drive(node_id, 1231), script_(std::move(script)) {}

    void on_frame(const sim::Frame& frame, std::vector<sim::Frame>& replies) override {
        const QString sent = describe(frame);
        if (next_ >= script_.size()) {
            unexpected << QStringLiteral("unscripted %1").arg(sent);
            return;
        }
        const ScriptStep& step = script_[next_++];
        if (sent != step.request)
            unexpected << QStringLiteral("step %1: sent %2, expected %3")
                              .arg(next_)
                              .arg(sent, step.request);
        for (const QString& r : step.replies) replies.push_back(frame_from_text(r));
    }

    bool finished() const { return next_ == script_.size(); }
    QStringList unexpected;

private:
    std::vector<ScriptStep> script_;
    size_t next_ = 0;
};

}  // namespace testing_support

#endif
