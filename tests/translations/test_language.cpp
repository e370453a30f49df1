// The language of the windows: how it is chosen, and that English replaces
// the Chinese texts while Chinese stays the source text byte for byte.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "canopen/control_CANopen.h"
#include "link/link_state.h"
#include "node/Set_node.h"
#include "shell/dialogs.h"
#include "shell/drive_state_line.h"
#include "shell/remembered.h"
#include "shell/window_sizing.h"
#include "tests/canopen/window_fixture.h"
#include "tests/support/test_support.h"
#include "translations/language.h"

using testing_support::MessageRecorder;
using testing_support::reset_world;

namespace {

// The box and title the node window shows for a range that is out of bounds.
QPair<QString, QString> range_error_box() {
    // The recorder has to exist before the click so that the box raised by the scan is recorded;
    // if anything other than exactly one box appears, an empty pair comes back and the caller's
    // text comparisons fail.
    MessageRecorder boxes;
    Set_node node;
    // 65 is one past 64, the highest node ID the English message names, so the scan is refused
    // with the range error.
    node.findChild<QLineEdit*>("Max")->setText("65");
    node.findChild<QPushButton*>("Scan")->click();
    if (boxes.messages().size() != 1) return {};
    return {boxes.titles().first(), boxes.texts().first()};
}

}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function, so every case starts from a freshly reset world with the
    // logical-DPI override set to 0.
    void init() {
        reset_world({3});
        set_logical_dpi_override(0);
    }
    // Runs after every test function, even a failed one, so the language switched to English,
    // TARVOLO_LANG and the remembered file cannot carry over into the next test.
    void cleanup() {
        use_language("zh");
        qunsetenv("TARVOLO_LANG");
        remembered::use_file(QString());
    }

    // The rows give the order of precedence: the command line, then TARVOLO_LANG, then the
    // remembered value, each consulted only when the one before names no usable language.
    void choice_data() {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("command line first") << "en"
                                            << "zh_CN"
                                            << "zh"
                                            << "en";
        // "en_GB.UTF-8" gives "en" here, so a locale-style value is read by its language part and
        // still wins over the remembered "zh".
        QTest::newRow("then TARVOLO_LANG") << ""
                                           << "en_GB.UTF-8"
                                           << "zh"
                                           << "en";
        QTest::newRow("then the remembered one") << ""
                                                 << ""
                                                 << "en"
                                                 << "en";
        // An explicit "zh" on the command line counts as a choice and beats "en" from both the
        // environment and the remembered setting.
        QTest::newRow("Chinese asked for") << "zh"
                                           << "en"
                                           << "en"
                                           << "zh";
        // "fr" is neither language, so it is passed over and the remembered "zh" decides.
        QTest::newRow("unreadable values are skipped") << ""
                                                       << "fr"
                                                       << "zh"
                                                       << "zh";
    }
    void choice() {
        QFETCH(QString, command_line);
        QFETCH(QString, environment);
        QFETCH(QString, remembered);
        // Each row gets its own fresh file, so a value remembered in one row cannot reach the
        // next.
        QTemporaryDir dir;
        remembered::use_file(dir.filePath("tarvolo.ini"));
        // An empty column means nothing is stored at all, rather than an empty value.
        if (!remembered.isEmpty()) remembered::set_value("language", remembered);
        // An empty column unsets the variable, so a value left by the shell or an earlier row
        // cannot take part.
        if (environment.isEmpty())
            qunsetenv("TARVOLO_LANG");
        else
            qputenv("TARVOLO_LANG", environment.toLocal8Bit());
        QTEST(choose_language(command_line), "expected");
    }

    // Both Chinese regions and the C locale give "zh"; any other language, German included, gives
    // "en".
    void system_language_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Chinese") << "zh_CN"
                                 << "zh";
        QTest::newRow("Taiwan") << "zh_TW"
                                << "zh";
        QTest::newRow("unset C locale") << "C"
                                        << "zh";
        QTest::newRow("English") << "en_US"
                                 << "en";
        QTest::newRow("German reads English better") << "de_DE"
                                                     << "en";
    }
    void system_language() {
        QFETCH(QString, locale);
        QTEST(language_of_locale(QLocale(locale)), "expected");
    }

    // The locale variables in the C library's order; C.UTF-8, set on purpose,
    // reads English, an unset locale keeps the Chinese.
    void environment_language_data() {
        QTest::addColumn<QString>("lc_all");
        QTest::addColumn<QString>("lc_messages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << ""
                                     << "zh";
        QTest::newRow("plain C") << ""
                                 << ""
                                 << "C"
                                 << "zh";
        QTest::newRow("C.UTF-8") << ""
                                 << ""
                                 << "C.UTF-8"
                                 << "en";
        QTest::newRow("en_US.UTF-8") << ""
                                     << ""
                                     << "en_US.UTF-8"
                                     << "en";
        QTest::newRow("zh_CN.UTF-8") << ""
                                     << ""
                                     << "zh_CN.UTF-8"
                                     << "zh";
        // LC_MESSAGES says Chinese and LANG says English, and Chinese wins.
        QTest::newRow("LC_MESSAGES before LANG") << ""
                                                 << "zh_CN.UTF-8"
                                                 << "en_US.UTF-8"
                                                 << "zh";
        // LC_ALL's C.UTF-8 gives English even though both later variables say Chinese.
        QTest::newRow("LC_ALL before all") << "C.UTF-8"
                                           << "zh_CN.UTF-8"
                                           << "zh_CN.UTF-8"
                                           << "en";
    }
    void environment_language() {
        QFETCH(QString, lc_all);
        QFETCH(QString, lc_messages);
        QFETCH(QString, lang);
        // The three variables are saved first, so they can be put back once both functions have
        // read the values of this row.
        const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
        const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        const QString values[] = {lc_all, lc_messages, lang};
        for (int i = 0; i < 3; ++i) qputenv(names[i], values[i].toLocal8Bit());
        // Read before TARVOLO_LANG is set, so only the three locale variables count.
        const QString chosen = language_of_environment();
        qputenv("TARVOLO_LANG", "zh");
        // With TARVOLO_LANG set to "zh", the result must be "zh" even in the rows whose locale
        // variables read English.
        const QString terminal = terminal_language();
        for (int i = 0; i < 3; ++i) qputenv(names[i], saved[i]);
        // The comparisons come after the restore because a failing QTEST returns at once and would
        // otherwise leave the environment changed.
        QTEST(chosen, "expected");
        QCOMPARE(terminal, QString("zh"));  // TARVOLO_LANG comes first
    }

    void english_replaces_boxes_and_titles_chinese_stays_exact() {
        QVERIFY(use_language("en"));
        QCOMPARE(current_language(), QString("en"));
        // Taken after the switch, so the box is built with English texts.
        const auto english = range_error_box();
        QCOMPARE(english.first, QString("Error"));
        QCOMPARE(english.second, QString("The scan range is wrong: node IDs run from 1 to 64!\n"));
        {
            Set_node node;
            QCOMPARE(node.windowTitle(), QString("Device connection"));
            // Bilingual form texts stay as they are; the protocol is shown in
            // English and still chosen by the name the program compares.
            QCOMPARE(node.findChild<QPushButton*>("Scan")->text(), QString("扫描\nScanning"));
            // Index 0 is the custom protocol and index 1 is CANopen, so one Down key from the
            // start selects CANopen.
            auto* protocol = node.findChild<QComboBox*>("comboBox");
            QCOMPARE(protocol->itemText(0), QString("Custom CAN"));
            QCOMPARE(protocol->itemText(1), QString("CANopen"));
            // Shown so that the key presses act on the combo box as a user's would.
            node.show();
            QTest::keyClick(protocol, Qt::Key_Down);  // the user picks CANopen, then back
            // link_state.protocol holds the name protocol_canopen() gives, not the English text
            // shown in the box.
            QCOMPARE(link_state.protocol, protocol_canopen());
            QTest::keyClick(protocol, Qt::Key_Up);
            QCOMPARE(link_state.protocol, protocol_custom());
        }
        {
            // The drive's "no error" is read in Chinese from the error file and shown in English.
            testing_support::fake_node_world(1);
            control_CANopen window;
            // casuals() and then tim() are called before the labels are read.
            window.casuals();
            window.tim();
            QCOMPARE(window.findChild<QLabel*>("Error_2")->text(), QString("No error detected"));
            // The state line joins node, protocol and drive state with " · ".
            QCOMPARE(window.state_line()->text(), QString("Node 1 · CANopen · Disabled"));
        }

        // Switching back in the same process must give the Chinese texts again.
        QVERIFY(use_language("zh"));
        QCOMPARE(current_language(), QString("zh"));
        const auto chinese = range_error_box();
        QCOMPARE(chinese.first, QString("错误"));
        QCOMPARE(chinese.second, QString("输入范围错误！\n"));
        Set_node node;
        QCOMPARE(node.windowTitle(), QString("设备连接"));
    }
};

QTEST_MAIN(TestLanguage)
#include "test_language.moc"
