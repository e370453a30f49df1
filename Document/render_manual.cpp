// Renders the user manual from its Markdown source to PDF at build time.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

#include "shell/fonts.h"
#include "shell/save_file.h"
#include "tarvolo_version.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvolo-manual SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tarvolo-manual: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument doc;
    QFont font(QStringLiteral("WenQuanYi Micro Hei"), 10);
    doc.setDefaultFont(font);
    // The version comes from the build, the one place it is set.
    doc.setMarkdown(QString::fromUtf8(source.readAll())
                        .replace(QLatin1String("@VERSION@"), QLatin1String(TARVOLO_VERSION)));

    // Rendered in memory and written whole, so that a failed build never
    // leaves a cut manual that a later build would take as up to date.
    QBuffer rendered;
    rendered.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&rendered);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    pdf.setTitle(QStringLiteral("Tarvolo 用户手册 Ver" TARVOLO_VERSION));
    pdf.setCreator(QStringLiteral("Tarvolo"));
    doc.print(&pdf);
    QString error;
    if (!save_file(QString::fromLocal8Bit(argv[2]), rendered.data(), error)) {
        std::fprintf(stderr, "tarvolo-manual: cannot write %s: %s\n", argv[2],
                     error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
