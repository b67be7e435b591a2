// Every message box of the window goes through here, so that tests can
// answer boxes instead of a user.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace brantle {

struct BoxRequest {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Text;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
};

// Shows a modal box with the application's title as caption and returns the
// button pressed (Cancel when the box was dismissed with Escape).
QMessageBox::StandardButton ShowBox(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// When set, ShowBox calls this instead of showing anything.
using BoxInterceptor = std::function<QMessageBox::StandardButton(const BoxRequest &)>;
void SetBoxInterceptor(BoxInterceptor interceptor);

// Decimal text to a signed 32-bit number the way the Options and Ping fields
// read it: optional blanks and sign around decimal digits. On bad text shows
// the error box "'<text>' is not a valid integer value" and returns false.
bool ReadInteger(QWidget *parent, const QString &text, int32_t &value);
// The same without any box.
bool ParseInteger(const QString &text, int32_t &value);

} // namespace brantle
