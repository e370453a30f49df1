/*
 * Lets text set in the family 黑体 fall back, in list order, to one of three CJK fonts installed
 * here.
 */
#include "shell/fonts.h"

#include <QFont>
#include <QStringList>

void install_cjk_font_substitution() {
    const QString family = QStringLiteral("黑体");
    QFont::insertSubstitutions(
        family, {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                 QStringLiteral("WenQuanYi Zen Hei")});
}
