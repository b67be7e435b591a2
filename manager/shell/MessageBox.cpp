/*
 * Shows modal message boxes, or hands them to an installed interceptor, and reads decimal text
 * into 32-bit integers. ReadInteger is ParseInteger plus an error box, which goes through ShowBox
 * and so reaches the interceptor too.
 */
#include "MessageBox.h"

#include <QApplication>

#include <climits>

namespace brantle {

namespace {
BoxInterceptor &Interceptor() {
    // Made at the first call, so it does not depend on the order of static initialisation; while
    // it is empty, real boxes are shown.
    static BoxInterceptor interceptor;
    return interceptor;
}
} // namespace

void SetBoxInterceptor(BoxInterceptor interceptor) { Interceptor() = std::move(interceptor); }

QMessageBox::StandardButton ShowBox(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                                    QMessageBox::StandardButtons buttons) {
    if (Interceptor()) return Interceptor()(BoxRequest{icon, text, buttons});
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    if (buttons & QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
    const int r = box.exec();
    if (r == 0 || box.clickedButton() == nullptr) return QMessageBox::Cancel;
    return QMessageBox::StandardButton(r);
}

bool ParseInteger(const QString &text, int32_t &value) {
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i >= n) return false;
    long long v = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c.unicode() - u'0');
        // Tested at each digit so that v cannot overflow on long input. 2147483648 must pass here
        // because -2147483648 is valid; without the minus sign it fails the INT_MAX test below.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = int32_t(v);
    return true;
}

bool ReadInteger(QWidget *parent, const QString &text, int32_t &value) {
    if (ParseInteger(text, value)) return true;
    ShowBox(parent, QMessageBox::Critical, QStringLiteral("'%1' is not a valid integer value").arg(text));
    return false;
}

} // namespace brantle
