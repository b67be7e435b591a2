// Action > "Watch" of the main window: opens (or finds) the watch window of
// the current agent and gives it the instances chosen, and the [Watch]
// section of the settings.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTreeWidget>

#include "Brantle.h"
#include "MessageBox.h"
#include "NodeFacts.h"
#include "ResultPane.h"
#include "WatchWindow.h"

void TFormBrantle32::CreateWatchControls() {
    MenuWatch = new QAction(QStringLiteral("&Watch"), this);
    MenuWatch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    MenuWatch->setToolTip(QStringLiteral("Poll the selected instances every few seconds and plot them"));
    Action1->addAction(MenuWatch);
    if (MibTreeMenu) MibTreeMenu->insertAction(MibTreeMenu->actions().value(3), MenuWatch);
    // Several instances are watched together: Ctrl and Shift add to the
    // selection; a plain click still selects one node, the current one.
    MibTreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(MenuWatch, &QAction::triggered, this, [this] { MenuWatchClick(MenuWatch); });
}

void TFormBrantle32::LoadWatchSettings(QSettings &s) {
    s.beginGroup(QStringLiteral("Watch"));
    bool ok = false;
    const double v = s.value(QStringLiteral("Interval"), QString()).toString().toDouble(&ok);
    s.endGroup();
    WatchInterval =
        ok && v >= TWatchWindow::kMinInterval && v <= TWatchWindow::kMaxInterval ? v : TWatchWindow::kDefaultInterval;
}

void TFormBrantle32::SaveWatchSettings(QSettings &s) {
    // A new installation gets no [Watch] section until the interval changes.
    if (WatchInterval == TWatchWindow::kDefaultInterval && !s.childGroups().contains(QStringLiteral("Watch"))) return;
    s.beginGroup(QStringLiteral("Watch"));
    s.setValue(QStringLiteral("Interval"), QString::number(WatchInterval, 'g', 6));
    s.endGroup();
}

void TFormBrantle32::CloseWatchWindows() {
    // Before the library goes: each window gives its session back.
    for (TWatchWindow *w : findChildren<TWatchWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
        w->Stop();
        delete w;
    }
}

TWatchWindow *TFormBrantle32::WatchWindowFor(const QString &agent) {
    for (TWatchWindow *w : findChildren<TWatchWindow *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->Agent() == agent && w->isVisible()) return w;
    auto *w = new TWatchWindow(this, agent, WatchInterval);
    connect(w, &TWatchWindow::IntervalChanged, this, [this](double s) { WatchInterval = s; });
    return w;
}

void TFormBrantle32::MenuWatchClick(QObject *) {
    QString agent = CurrentAgent;
    if (agent.isEmpty()) agent = ComboBoxRSnmpAgent->currentText().trimmed();
    if (agent.isEmpty()) {
        brantle::ShowBox(this, QMessageBox::Warning, QStringLiteral("Type or pick an agent first"));
        return;
    }
    // The version and SNMPv3 user as the Options page holds them now, as a
    // contact takes them (a bad field has shown its box).
    if (!ApplyProtocolSettings()) return;
    std::vector<std::vector<uint32_t>> instances;
    QString typed; // what the instance box is to hold (a column without its index)
    QString problem;
    if (MemoBResult->hasFocus()) {
        // A result line names its instance before " **** ".
        const QString line = MemoBResult->CurrentLine();
        const QString name = line.section(QStringLiteral(" **** "), 0, 0).trimmed();
        std::vector<uint32_t> oid;
        std::string error;
        if (line.contains(QStringLiteral(" **** ")) && mcore::ParseInstanceText(name.toStdString(), oid, error))
            instances.push_back(oid);
        else
            problem = QStringLiteral("The line at the cursor names no instance");
    } else {
        for (QTreeWidgetItem *item : MibTreeView->selectedItems()) {
            mcore::NodeFacts facts;
            if (!ItemNodeFacts(item, facts)) continue;
            if (facts.kind == nodelib::NodeKind::Scalar) {
                facts.oid.push_back(0);
                instances.push_back(facts.oid);
            } else if (facts.kind == nodelib::NodeKind::Column) {
                typed = QString::fromStdString(facts.name) + u'.';
            } else {
                problem = QStringLiteral("%1 is no scalar or column: type an instance")
                              .arg(QString::fromStdString(facts.name));
            }
        }
    }
    TWatchWindow *w = WatchWindowFor(agent);
    if (!w->isVisible()) PlaceOnScreen(w);
    w->show();
    w->raise();
    w->activateWindow();
    for (const auto &oid : instances) w->AddInstance(oid);
    if (!typed.isEmpty()) {
        // A column's instance is its index, which only the user knows.
        w->EditInstance->setText(typed);
        w->EditInstance->setFocus();
        w->LabelStatus->setText(QStringLiteral("Type the index of the instance after the column's name, then Add"));
    } else if (instances.empty()) {
        w->EditInstance->setFocus();
        if (!problem.isEmpty()) w->LabelStatus->setText(problem);
    }
}
