// TAboutBox: the program's About window, shown without being modal.
#pragma once

#include <QDialog>

// Declares a dialog whose constructor creates all its widgets, so the pointers are set once and
// stay valid as long as the dialog. Qt's parent ownership deletes them; nobody else should. The OK
// handler hides the window.
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    void BitBtn1Click();

    QWidget *Panel1 = nullptr;
    QLabel *ProgramIcon = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheetAbout = nullptr;
    QWidget *TabSheetContact = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Comments = nullptr;
    QLabel *Notice1 = nullptr;
    QLabel *Notice2 = nullptr;
    QLabel *ProductName2 = nullptr;
    QLabel *MoreInfo = nullptr;
    QLabel *WebAddress = nullptr;
    QLabel *MailAddress = nullptr;
    QPushButton *BitBtn1 = nullptr;
};
