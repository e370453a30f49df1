// The language of the windows: how it is chosen, and that English replaces
// the Chinese texts while Chinese stays the source text byte for byte.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "node/Set_node.h"
#include "shell/dialogs.h"
#include "shell/remembered.h"
#include "shell/window_sizing.h"
#include "tests/support/test_support.h"
#include "translations/language.h"

using testing_support::MessageRecorder;
using testing_support::reset_world;

namespace {

// The box and title the node window shows for a range that is out of bounds.
QPair<QString, QString> range_error_box() {
    MessageRecorder boxes;
    Set_node node;
    node.findChild<QLineEdit*>("Max")->setText("65");
    node.findChild<QPushButton*>("Scan")->click();
    if (boxes.messages().size() != 1) return {};
    return {boxes.titles().first(), boxes.texts().first()};
}

}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void init() {
        reset_world({3});
        set_logical_dpi_override(0);
    }
    void cleanup() {
        use_language("zh");
        qunsetenv("TARVOLO_LANG");
        remembered::use_file(QString());
    }

    void choice_data() {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("command line first") << "en" << "zh_CN" << "zh" << "en";
        QTest::newRow("then TARVOLO_LANG") << "" << "en_GB.UTF-8" << "zh" << "en";
        QTest::newRow("then the remembered one") << "" << "" << "en" << "en";
        QTest::newRow("Chinese asked for") << "zh" << "en" << "en" << "zh";
        QTest::newRow("unreadable values are skipped") << "" << "fr" << "zh" << "zh";
    }
    void choice() {
        QFETCH(QString, command_line);
        QFETCH(QString, environment);
        QFETCH(QString, remembered);
        QTemporaryDir dir;
        remembered::use_file(dir.filePath("tarvolo.ini"));
        if (!remembered.isEmpty()) remembered::set_value("language", remembered);
        if (environment.isEmpty())
            qunsetenv("TARVOLO_LANG");
        else
            qputenv("TARVOLO_LANG", environment.toLocal8Bit());
        QTEST(choose_language(command_line), "expected");
    }

    void system_language_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Chinese") << "zh_CN" << "zh";
        QTest::newRow("Taiwan") << "zh_TW" << "zh";
        QTest::newRow("unset C locale") << "C" << "zh";
        QTest::newRow("English") << "en_US" << "en";
        QTest::newRow("German reads English better") << "de_DE" << "en";
    }
    void system_language() {
        QFETCH(QString, locale);
        QTEST(language_of_locale(QLocale(locale)), "expected");
    }

    void english_replaces_boxes_and_titles_chinese_stays_exact() {
        QVERIFY(use_language("en"));
        QCOMPARE(current_language(), QString("en"));
        const auto english = range_error_box();
        QCOMPARE(english.first, QString("Error"));
        QCOMPARE(english.second,
                 QString("The scan range is wrong: node IDs run from 1 to 64!\n"));
        {
            Set_node node;
            QCOMPARE(node.windowTitle(), QString("Device connection"));
            // Bilingual form texts and the protocol names stay as they are.
            QCOMPARE(node.findChild<QPushButton*>("Scan")->text(), QString("扫描\nScanning"));
            QCOMPARE(node.findChild<QComboBox*>("comboBox")->itemText(0), QString("CAN自定义"));
        }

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
