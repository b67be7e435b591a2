// Modules beyond the two the window starts with: loaded from File > "Load
// MIB module...", remembered in the settings section "MibModules" and
// loaded again at start, or given with --mib for one run; and the folders
// searched for them (Options page, "MIB folders").
#include "Brantle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>

#include "MessageBox.h"
#include "nodelib.h"

namespace {

const QString kSection = QStringLiteral("MibModules");
// The modules every start loads; they cannot be unloaded.
const QStringList kBaseModules = {QStringLiteral("RFC1155-SMI"), QStringLiteral("RFC1213-MIB")};
// A module file larger than this is no module anyone wrote by hand.
constexpr qint64 kMaxModuleFile = 16 * 1024 * 1024;

QString Reason() {
    QString text = QString::fromStdString(nodelib::LastLoadError());
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? QStringLiteral("unknown reason") : text;
}

// The names of the modules a file defines, in order.
QStringList ModulesInFile(const QString &path, QString &error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return {};
    }
    if (f.size() > kMaxModuleFile) {
        error = QStringLiteral("the file is too large for a module");
        return {};
    }
    QString text = QString::fromLatin1(f.readAll());
    // Comments run from "--" to the next "--" or the end of the line.
    static const QRegularExpression comment(QStringLiteral("--[^\\n]*?(--|$)"), QRegularExpression::MultilineOption);
    text.replace(comment, QStringLiteral(" "));
    static const QRegularExpression header(
        QStringLiteral("([A-Za-z][-A-Za-z0-9]*)\\s+DEFINITIONS\\s*(?:[A-Z]+\\s+TAGS\\s*)?::=\\s*BEGIN"));
    QStringList names;
    for (auto it = header.globalMatch(text); it.hasNext();) names << it.next().captured(1);
    if (names.isEmpty()) error = QStringLiteral("no module definition in the file");
    return names;
}

QStringList Folders(const QString &text) {
    QStringList out;
    for (const QString &d : text.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!d.trimmed().isEmpty()) out << d.trimmed();
    return out;
}

} // namespace

void TFormBrantle32::CreateMibControls() {
    StartMibDirs = qgetenv("MIBDIRS");
    HadStartMibDirs = qEnvironmentVariableIsSet("MIBDIRS");

    MenuLoadMib = new QAction(QStringLiteral("&Load MIB module..."), this);
    MenuUnloadMib = new QAction(QStringLiteral("&Unload MIB module..."), this);
    File1->insertAction(Exit1, MenuLoadMib);
    File1->insertAction(Exit1, MenuUnloadMib);
    File1->insertSeparator(Exit1);
    connect(MenuLoadMib, &QAction::triggered, this, [this] { MenuLoadMibClick(MenuLoadMib); });
    connect(MenuUnloadMib, &QAction::triggered, this, [this] { MenuUnloadMibClick(MenuUnloadMib); });

    GroupBoxMibFolders = new QGroupBox(QStringLiteral("MIB folders"), TabSheet2);
    GroupBoxMibFolders->setGeometry(12, 254, 321, 46);
    EditMibFolders = new QLineEdit(GroupBoxMibFolders);
    EditMibFolders->setGeometry(8, 16, 305, 21);
    EditMibFolders->setPlaceholderText(QStringLiteral("/path/one:/path/two"));
    EditMibFolders->setToolTip(QStringLiteral("Folders searched for MIB modules before the built-in ones, "
                                              "separated by ':'; MIBDIRS adds more"));
    connect(EditMibFolders, &QLineEdit::editingFinished, this, [this] { ApplyMibFolders(); });
}

void TFormBrantle32::ApplyMibFolders() {
    QStringList dirs = Folders(EditMibFolders->text());
    if (HadStartMibDirs && !StartMibDirs.isEmpty()) dirs << QString::fromLocal8Bit(StartMibDirs);
    if (dirs.isEmpty() && !HadStartMibDirs)
        qunsetenv("MIBDIRS");
    else
        qputenv("MIBDIRS", dirs.join(QLatin1Char(':')).toLocal8Bit());
}

void TFormBrantle32::LoadMibSettings(QSettings &s) {
    s.beginGroup(kSection);
    QStringList folders;
    for (int i = 1;; ++i) {
        const QString f = s.value(QStringLiteral("Folder%1").arg(i)).toString();
        if (f.isEmpty()) break;
        folders << f;
    }
    UserMibModules.clear();
    for (int i = 1;; ++i) {
        const QString m = s.value(QStringLiteral("Module%1").arg(i)).toString();
        if (m.isEmpty()) break;
        if (!UserMibModules.contains(m)) UserMibModules << m;
    }
    s.endGroup();
    EditMibFolders->setText(folders.join(QLatin1Char(':')));
    ApplyMibFolders();
}

void TFormBrantle32::SaveMibSettings(QSettings &s) {
    const QStringList folders = Folders(EditMibFolders->text());
    // A fresh installation's file gets no section at all.
    if (folders.isEmpty() && UserMibModules.isEmpty() && !s.childGroups().contains(kSection)) return;
    s.beginGroup(kSection);
    s.remove(QString());
    for (int i = 0; i < folders.size(); ++i) s.setValue(QStringLiteral("Folder%1").arg(i + 1), folders[i]);
    for (int i = 0; i < UserMibModules.size(); ++i)
        s.setValue(QStringLiteral("Module%1").arg(i + 1), UserMibModules[i]);
    s.endGroup();
}

bool TFormBrantle32::LoadMibModule(const QString &module) {
    if (TmxLoadModule(module.toLatin1().constData())) {
        AddResultLine(QStringLiteral("Loaded ") + module);
        return true;
    }
    AddResultLine(QStringLiteral("Could not load %1: %2").arg(module, Reason()));
    return false;
}

void TFormBrantle32::LoadStartMibModules() {
    for (const QString &m : UserMibModules) LoadMibModule(m);
    for (const QString &m : Overrides.Mibs) {
        QStringList names{m};
        if (m == QLatin1String("ALL")) {
            names.clear();
            for (const std::string &n : nodelib::AvailableModules()) names << QString::fromStdString(n);
        }
        for (const QString &n : names) {
            if (kBaseModules.contains(n)) continue;
            if (LoadMibModule(n) && !RunMibModules.contains(n) && !UserMibModules.contains(n)) RunMibModules << n;
        }
    }
}

void TFormBrantle32::LoadMibFiles(const QStringList &files) {
    bool changed = false;
    for (const QString &file : files) {
        QString error;
        const QStringList modules = ModulesInFile(file, error);
        if (modules.isEmpty()) {
            AddResultLine(QStringLiteral("Could not load %1: %2").arg(file, error));
            continue;
        }
        // The file's folder is searched first, so the module comes from the
        // file picked even where another folder holds one of that name; it
        // stays among the saved folders only when a module of it loaded.
        const QString dir = QFileInfo(file).absolutePath();
        LastMibFolder = dir;
        const QString before = EditMibFolders->text();
        QStringList folders = Folders(before);
        if (!folders.contains(dir)) {
            folders.prepend(dir);
            EditMibFolders->setText(folders.join(QLatin1Char(':')));
        }
        ApplyMibFolders();
        bool loaded = false;
        for (const QString &m : modules) {
            if (!LoadMibModule(m)) continue;
            // What a module picked by hand gets wrong is shown, not refused.
            for (const nodelib::Diagnostic &d : nodelib::CheckModule(m.toStdString()))
                if (d.level > 1 && d.level <= 3)
                    AddResultLine(QStringLiteral("Warning: %1:%2: %3")
                                      .arg(QString::fromStdString(d.file))
                                      .arg(d.line)
                                      .arg(QString::fromStdString(d.text)));
            loaded = changed = true;
            if (!kBaseModules.contains(m) && !UserMibModules.contains(m)) UserMibModules << m;
            RunMibModules.removeAll(m);
        }
        if (!loaded && EditMibFolders->text() != before) {
            EditMibFolders->setText(before);
            ApplyMibFolders();
        }
    }
    if (changed) RebuildMibTreeKept();
}

bool TFormBrantle32::UnloadMibModule(const QString &module) {
    if (!UserMibModules.contains(module) && !RunMibModules.contains(module)) return false;
    UserMibModules.removeAll(module);
    RunMibModules.removeAll(module);
    // The library drops modules only all at once: load the rest again.
    nodelib::UnloadAll();
    for (const QString &m : kBaseModules) TmxLoadModule(m.toLatin1().constData());
    for (const QString &m : UserMibModules + RunMibModules) TmxLoadModule(m.toLatin1().constData());
    AddResultLine(QStringLiteral("Unloaded ") + module);
    RebuildMibTreeKept();
    return true;
}

void TFormBrantle32::MenuLoadMibClick(QObject *) {
    if (OperationState == OpBrowsing) {
        brantle::ShowBox(this, QMessageBox::Information, QStringLiteral("Wait until the query has ended."));
        return;
    }
    // The bundled modules first, then wherever the user last took one from.
    const QString start = LastMibFolder.isEmpty() ? BundledMibFolder() : LastMibFolder;
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QStringLiteral("Load MIB module"), start,
                                      QStringLiteral("MIB modules (*.txt *.mib *.my *.smi);;All files (*)"));
    if (!files.isEmpty()) LoadMibFiles(files);
}

void TFormBrantle32::RebuildMibTreeKept() {
    // Node names are the items' captions; a name stays the same node across
    // a load or unload, so the user's place in the tree is found again.
    QSet<QString> expanded;
    for (QTreeWidgetItemIterator it(MibTreeView); *it; ++it)
        if ((*it)->isExpanded()) expanded.insert((*it)->text(0));
    const QString current = MibTreeView->currentItem() ? MibTreeView->currentItem()->text(0) : QString();
    BuildMibTree();
    QTreeWidgetItem *again = nullptr;
    for (QTreeWidgetItemIterator it(MibTreeView); *it; ++it) {
        if (expanded.contains((*it)->text(0))) (*it)->setExpanded(true);
        if (!again && !current.isEmpty() && (*it)->text(0) == current) again = *it;
    }
    if (again) {
        MibTreeView->setCurrentItem(again);
        MibTreeView->scrollToItem(again);
    }
}

QString TFormBrantle32::BundledMibFolder() {
    // A build tree keeps them beside bin/, an installed tree under share/.
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString &dir : {bin + QStringLiteral("/../mibs"), bin + QStringLiteral("/../share/kestrix/mibs")})
        if (QFileInfo(dir).isDir()) return QDir::cleanPath(dir);
    return QString();
}

QString TFormBrantle32::NotLoadedHint(const QString &name, QString &module) {
    module.clear();
    // A dotted OID or a name with an instance is looked up by its name.
    const QString bare = name.section(QLatin1Char('.'), 0, 0).trimmed();
    if (bare.isEmpty() || !bare[0].isLetter()) return QString();
    const std::string found = nodelib::ModuleDefining(bare.toStdString());
    if (found.empty()) return QString();
    for (const std::string &m : nodelib::LoadedModules())
        if (m == found) return QString();
    module = QString::fromStdString(found);
    return QStringLiteral("%1 is defined in %2, which is not loaded").arg(bare, module);
}

bool TFormBrantle32::LoadMibModuleKept(const QString &module) {
    if (!LoadMibModule(module)) return false;
    if (!kBaseModules.contains(module) && !UserMibModules.contains(module)) UserMibModules << module;
    RunMibModules.removeAll(module);
    RebuildMibTreeKept();
    return true;
}

void TFormBrantle32::MenuUnloadMibClick(QObject *) {
    if (OperationState == OpBrowsing) {
        brantle::ShowBox(this, QMessageBox::Information, QStringLiteral("Wait until the query has ended."));
        return;
    }
    const QStringList modules = UserMibModules + RunMibModules;
    if (modules.isEmpty()) {
        brantle::ShowBox(this, QMessageBox::Information,
                         QStringLiteral("Only RFC1155-SMI and RFC1213-MIB are loaded; they stay."));
        return;
    }
    bool ok = false;
    const QString module = QInputDialog::getItem(this, QStringLiteral("Unload MIB module"), QStringLiteral("Module:"),
                                                 modules, 0, false, &ok);
    if (ok && !module.isEmpty()) UnloadMibModule(module);
}
