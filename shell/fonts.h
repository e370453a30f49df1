#ifndef TARVOLO_SHELL_FONTS_H
#define TARVOLO_SHELL_FONTS_H

// Maps the forms' font family 黑体 to a CJK font installed on this system.
void install_cjk_font_substitution();

#endif
