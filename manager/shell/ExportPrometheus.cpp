// Action > "Export for Prometheus...": kxmib exporter-config for the node
// selected in the MIB tree, written where the user says. No credentials go
// into the file from here: the window's community stays in the window.
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QTreeWidget>

#include <sstream>

#include "Brantle.h"
#include "Kxmib.h"
#include "MessageBox.h"
#include "Record.h"

namespace brantle {

namespace {

// Passes the selected nodes to kxmib's command function as if they had been typed on a command
// line, and reports the outcome in the window. Cancelling the dialog ends it without a message.
void ExportForPrometheus(TFormBrantle32 &w) {
    const QList<QTreeWidgetItem *> selected = w.MibTreeView->selectedItems();
    if (selected.isEmpty()) {
        ShowBox(&w, QMessageBox::Information, QStringLiteral("Select the MIB nodes to poll in the tree first."));
        return;
    }
    const QString generator = QStringLiteral("snmp_exporter generator module (generator.yml)");
    const QString exporter = QStringLiteral("snmp_exporter configuration (snmp.yml)");
    QString filter;
    // The suggested name is generator.yml either way: the filter chosen, not the file name,
    // decides which format is written.
    const QString path = QFileDialog::getSaveFileName(&w, QStringLiteral("Export for Prometheus"),
                                                      QStringLiteral("generator.yml"), generator + ";;" + exporter,
                                                      &filter);
    if (path.isEmpty()) return;
    std::vector<std::string> args;
    // Two selected nodes give the arguments name, name, -o, path, with --snmp-yml last when the
    // exporter filter was chosen.
    for (const QTreeWidgetItem *item : selected) args.push_back(item->text(0).toStdString());
    args.insert(args.end(), {"-o", path.toStdString()});
    if (filter == exporter) args.push_back("--snmp-yml");
    std::ostringstream out, err;
    // The box shows what the command wrote to err; its ordinary output in out is dropped.
    if (kxmib::CommandExporterConfig(args, out, err) != kxmib::kOk)
        ShowBox(&w, QMessageBox::Critical, QString::fromStdString(err.str()).trimmed());
    else
        w.AddResultLine(QStringLiteral("Prometheus configuration written to %1").arg(path));
}

} // namespace

void CreateExportCommand(TFormBrantle32 &w) {
    auto *action = w.Action1->addAction(QStringLiteral("&Export for Prometheus..."));
    action->setToolTip(QStringLiteral("Write an snmp_exporter module that polls the selected MIB nodes"));
    // With w as the context object the connection ends with the window, so the captured reference
    // is not used after it.
    QObject::connect(action, &QAction::triggered, &w, [&w] { ExportForPrometheus(w); });
}

} // namespace brantle
