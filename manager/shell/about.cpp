/*
 * Builds the About window in code and draws its picture with QPainter, so no image file is read.
 * The constructor places every widget at fixed pixel positions: a panel with the picture and two
 * tab pages on top, the OK button below. The window is fixed in size because no layout would move
 * the widgets. OK only hides it, so the same object can be shown again.
 */
#include "about.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

namespace {

// Our program picture: a small signal mast with three lamps.
QPixmap ProgramPicture(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing uses a grid of 36 units: at size 32, s is about 0.89 and the mast, 14 units
    // wide, takes about 12.4 pixels.
    const qreal s = size / 36.0;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(64, 64, 64));
    p.drawRoundedRect(QRectF(11 * s, 2 * s, 14 * s, 32 * s), 3 * s, 3 * s);
    const QColor lamps[3] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lamps[i]);
        // The lamps start at 4, 14 and 24 units and are 9 high, so the last ends at 33, just
        // inside the mast's lower edge at 34.
        p.drawEllipse(QRectF(13 * s, (4 + i * 10) * s, 10 * s, 9 * s));
    }
    return pm;
}

QLabel *MakeLabel(QWidget *parent, const QString &text, int x, int y) {
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, 247, 16);
    return l;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KESTRIX Brantle"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setFixedSize(306, 171);
    setWindowIcon(QIcon(ProgramPicture(32)));
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // In pixels rather than points, like the geometry, so that the text does not grow with the
    // screen's DPI while the labels stay the same.
    f.setPixelSize(11);
    setFont(f);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 306, 135);
    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setGeometry(3, 24, 36, 36);
    ProgramIcon->setPixmap(ProgramPicture(36));
    PageControl1 = new QTabWidget(Panel1);
    // Starts at x = 48 and ends at the window's right edge; the picture to its left ends at 39.
    PageControl1->setGeometry(306 - 258, 0, 258, 135);

    QFont title = f;
    title.setPixelSize(16);
    title.setBold(true);

    // Made without a parent, as addTab below gives the page to the tab widget, which then deletes
    // it.
    TabSheetAbout = new QWidget;
    auto productTitle = [&title](QWidget *page) {
        QLabel *l = MakeLabel(page, QStringLiteral("KESTRIX Brantle"), 4, 13);
        l->setFont(title);
        l->setStyleSheet(QStringLiteral("color: black"));
        return l;
    };
    ProductName = productTitle(TabSheetAbout);
    Comments = MakeLabel(TabSheetAbout, QStringLiteral("WinSNMP Sample application"), 4, 41);
    Notice1 = MakeLabel(TabSheetAbout, QStringLiteral("A small manager for SNMP agents."), 4, 67);
    Notice2 = MakeLabel(TabSheetAbout, QStringLiteral("Free to use, with no warranty."), 4, 84);
    PageControl1->addTab(TabSheetAbout, QStringLiteral("About"));

    TabSheetContact = new QWidget;
    ProductName2 = productTitle(TabSheetContact);
    MoreInfo = MakeLabel(TabSheetContact, QStringLiteral("More information available at:"), 4, 41);
    WebAddress = MakeLabel(TabSheetContact, QStringLiteral("   https://www.kestrix.example/"), 4, 61);
    MailAddress = MakeLabel(TabSheetContact, QStringLiteral("   support@kestrix.example"), 4, 77);
    PageControl1->addTab(TabSheetContact, QStringLiteral("Contact"));

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    // Spans y from 140 to 165, between the panel's end at 135 and the window's at 171.
    BitBtn1->setGeometry(214, 140, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect a = screen->availableGeometry();
        // Subtracts half the window's size, 153 and 85, from the centre; with no primary screen
        // the position is left to the window system.
        move(a.center() - QPoint(306 / 2, 171 / 2));
    }
}

void TAboutBox::BitBtn1Click() { hide(); }
