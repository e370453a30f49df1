#include <QtTest>

#include "link/exchange.h"
#include "link/link_state.h"
#include "tests/support/test_support.h"

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(true); }
};

QTEST_MAIN(TestLink)
#include "test_link.moc"
