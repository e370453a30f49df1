// Every modal message box, save dialog and "open with the default
// application" goes through here, so that tests can answer them and see
// what was asked.
#ifndef TARVOLO_SHELL_DIALOGS_H
#define TARVOLO_SHELL_DIALOGS_H

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace dialogs {

struct MessageRequest {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QString informative_text;  // shown below the text, in a smaller font; empty: none
};

// Shows a modal box and returns the button pressed.
QMessageBox::StandardButton message(const MessageRequest& request);

// The kinds of box the program uses, with their fixed titles and buttons.
void information(QWidget* parent, const QString& text);                      // "提示", OK
QMessageBox::StandardButton question(QWidget* parent, const QString& text);  // "提示", Yes/No
void warning(QWidget* parent, const QString& text);                          // "警告", OK
// The same warning with `details` below its text (the text itself stays as given).
void warning(QWidget* parent, const QString& text, const QString& details);
void critical(QWidget* parent, const QString& text);     // "错误", OK
void input_error(QWidget* parent, const QString& text);  // "错误", question icon, OK only

struct SaveFileRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString start_path;
    QString filters;  // ";;"-separated
    QString selected_filter;
};
// Returns the chosen file name (empty when cancelled) and the filter chosen.
QString save_file_name(const SaveFileRequest& request, QString* chosen_filter = nullptr);

// Returns the file chosen to open (empty when cancelled); the same request
// fields as a save dialog.
QString open_file_name(const SaveFileRequest& request);

// Opens a file or address with the desktop's default handler.
bool open_url(const QUrl& url);

// Test seams: while set, these answer instead of showing anything.
using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest&)>;
using SaveFileHandler = std::function<QString(const SaveFileRequest&, QString* chosen_filter)>;
using OpenUrlHandler = std::function<bool(const QUrl&)>;
using OpenFileHandler = std::function<QString(const SaveFileRequest&)>;
void set_message_handler(MessageHandler handler);
void set_save_file_handler(SaveFileHandler handler);
void set_open_url_handler(OpenUrlHandler handler);
void set_open_file_handler(OpenFileHandler handler);

}  // namespace dialogs

#endif
