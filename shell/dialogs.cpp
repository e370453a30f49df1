/*
 * Sends every modal message box, file dialog and desktop open through one of four function-local
 * handlers, and shows the real Qt dialog only while the matching handler is empty. The fixed-kind
 * helpers (information, question, warning, critical, input_error) each build a MessageRequest with
 * their own title, icon and buttons and pass it to message(). A single message handler therefore
 * sees every box the program raises, with the fields that a test can check.
 */
#include "shell/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>

namespace dialogs {
namespace {

// Function-local statics are built on first use, so each handler starts as an empty std::function
// and tests false until a setter fills it.
MessageHandler& message_handler() {
    static MessageHandler h;
    return h;
}
SaveFileHandler& save_file_handler() {
    static SaveFileHandler h;
    return h;
}
OpenFileHandler& open_file_handler() {
    static OpenFileHandler h;
    return h;
}
OpenUrlHandler& open_url_handler() {
    static OpenUrlHandler h;
    return h;
}

}  // namespace

// The handler is checked on every call, so setting or clearing it applies from the next box on.
// exec() returns the pressed standard button as an int, which is cast back.
QMessageBox::StandardButton message(const MessageRequest& request) {
    if (message_handler()) return message_handler()(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    box.setDefaultButton(request.default_button);
    // Informative text is set only when non-empty, so the plain warning and the other helpers show
    // no detail area.
    if (!request.informative_text.isEmpty()) box.setInformativeText(request.informative_text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void information(QWidget* parent, const QString& text) {
    message({parent, QMessageBox::Information, QCoreApplication::translate("dialogs", "提示"), text,
             QMessageBox::Ok, QMessageBox::Ok, QString()});
}

QMessageBox::StandardButton question(QWidget* parent, const QString& text) {
    // NoButton as the default leaves the choice of default button between Yes and No to
    // QMessageBox.
    return message({parent, QMessageBox::Question, QCoreApplication::translate("dialogs", "提示"),
                    text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QString()});
}

void warning(QWidget* parent, const QString& text) {
    message({parent, QMessageBox::Warning, QCoreApplication::translate("dialogs", "警告"), text,
             QMessageBox::Ok, QMessageBox::Ok, QString()});
}

void warning(QWidget* parent, const QString& text, const QString& details) {
    message({parent, QMessageBox::Warning, QCoreApplication::translate("dialogs", "警告"), text,
             QMessageBox::Ok, QMessageBox::Ok, details});
}

void critical(QWidget* parent, const QString& text) {
    message({parent, QMessageBox::Critical, QCoreApplication::translate("dialogs", "错误"), text,
             QMessageBox::Ok, QMessageBox::Ok, QString()});
}

// The question icon is paired with the error title and Ok only, as the header describes.
void input_error(QWidget* parent, const QString& text) {
    message({parent, QMessageBox::Question, QCoreApplication::translate("dialogs", "错误"), text,
             QMessageBox::Ok, QMessageBox::Ok, QString()});
}

// The dialog starts on selected_filter and writes the user's pick back into the local copy. That
// copy reaches the caller only when chosen_filter is non-null. A cancel returns an empty name.
QString save_file_name(const SaveFileRequest& request, QString* chosen_filter) {
    if (save_file_handler()) return save_file_handler()(request, chosen_filter);
    QString filter = request.selected_filter;
    const QString name = QFileDialog::getSaveFileName(request.parent, request.caption,
                                                      request.start_path, request.filters, &filter);
    if (chosen_filter) *chosen_filter = filter;
    return name;
}

// The filter the user picked is discarded here; only the file name is returned.
QString open_file_name(const SaveFileRequest& request) {
    if (open_file_handler()) return open_file_handler()(request);
    QString filter = request.selected_filter;
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.start_path,
                                        request.filters, &filter);
}

bool open_url(const QUrl& url) {
    if (open_url_handler()) return open_url_handler()(url);
    return QDesktopServices::openUrl(url);
}

// Passing an empty function restores the real dialog for later calls.
void set_message_handler(MessageHandler handler) {
    message_handler() = std::move(handler);
}
void set_save_file_handler(SaveFileHandler handler) {
    save_file_handler() = std::move(handler);
}
void set_open_file_handler(OpenFileHandler handler) {
    open_file_handler() = std::move(handler);
}
void set_open_url_handler(OpenUrlHandler handler) {
    open_url_handler() = std::move(handler);
}

}  // namespace dialogs
