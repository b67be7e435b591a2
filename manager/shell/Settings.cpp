// The settings: an INI file in the user's configuration folder with the
// sections "Startup" and "Favorites", and the added sections "SNMP protocol"
// (SnmpProtocol.cpp), "MibModules" (manager/mibtree/MibModules.cpp), "Browser"
// and "Write access", "Watch" (manager/watch/WatchMenu.cpp) and "Results"
// (Results.cpp). It holds the
// community string and the SNMPv3 passphrases, so it is kept readable by its
// owner only.
#include "Brantle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MessageBox.h"

namespace {

constexpr int kMaxFavorites = 8;

// Creates the file (and its folders) owner-only when missing, and takes
// away any access others were given.
void PrepareSettingsFile(const QString &path) {
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(native.constData(), 0600);
}

QString ReadText(QSettings &s, const QString &key, const QString &def) {
    const QVariant v = s.value(key);
    if (!v.isValid()) return def;
    // A hand-written value with commas reads as a list; it is one text here.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(u',');
    return v.toString();
}

int ReadNumber(QSettings &s, const QString &key, int def) {
    int32_t n = 0;
    const QString text = ReadText(s, key, QString());
    if (text.isEmpty() || !brantle::ParseInteger(text, n)) return def;
    return n;
}

} // namespace

QString TFormBrantle32::SettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/KESTRIX/Brantle/1.0.ini");
}

void TFormBrantle32::LoadSettings() {
    const QString path = SettingsPath();
    PrepareSettingsFile(path);
    QSettings s(path, QSettings::IniFormat);

    s.beginGroup(QStringLiteral("Startup"));
    const int top = ReadNumber(s, QStringLiteral("Top"), 20);
    const int left = ReadNumber(s, QStringLiteral("Left"), 20);
    move(left, top);
    EditRetransmit->setText(ReadText(s, QStringLiteral("Retransmits"), QStringLiteral("4")));
    EditTimeout->setText(ReadText(s, QStringLiteral("Timeout"), QStringLiteral("500")));
    EditCommunity->setText(ReadText(s, QStringLiteral("Community"), QStringLiteral("tarvel")));
    CheckBoxBrowseAll->setChecked(ReadNumber(s, QStringLiteral("Browse all"), 0) == 1);
    CheckBoxExitConfirmation->setChecked(ReadNumber(s, QStringLiteral("Exit confirmation"), 1) == 1);
    EditPingHost->setText(ReadText(s, QStringLiteral("Ping host"), QStringLiteral("127.0.0.1")));
    s.endGroup();

    s.beginGroup(QStringLiteral("Favorites"));
    ComboBoxRSnmpAgent->setEditText(ReadText(s, QStringLiteral("0"), QStringLiteral("127.0.0.1")));
    CurrentAgent = ComboBoxRSnmpAgent->currentText();
    for (int i = 1; i <= kMaxFavorites; ++i) {
        const QString item = ReadText(s, QString::number(i), QString());
        if (item.isEmpty()) continue;
        if (ComboBoxRSnmpAgent->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ComboBoxRSnmpAgent->addItem(item);
    }
    // Adding items must not replace the text loaded from "0".
    ComboBoxRSnmpAgent->setEditText(CurrentAgent);
    s.endGroup();
    LoadMibSettings(s);
    LoadWatchSettings(s);

    LoadBrowserSettings(s);
    LoadTrapLogSettings(s);
    LoadResultsSettings(s);

    // Values given for this run only replace what was loaded; the stored
    // values are kept for SaveSettings.
    Overrides.StoredAgent = CurrentAgent;
    Overrides.StoredCommunity = EditCommunity->text();
    if (!Overrides.Agent.isEmpty()) {
        ComboBoxRSnmpAgent->setEditText(Overrides.Agent);
        CurrentAgent = Overrides.Agent;
    }
    if (Overrides.HasCommunity) EditCommunity->setText(Overrides.Community);
    LoadProtocolSettings(s);
}

void TFormBrantle32::SaveSettings() {
    const QString path = SettingsPath();
    PrepareSettingsFile(path);
    {
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Startup"));
        s.setValue(QStringLiteral("Top"), QString::number(y()));
        s.setValue(QStringLiteral("Left"), QString::number(x()));
        s.setValue(QStringLiteral("SNMP Manager"), EditManager->text());
        s.setValue(QStringLiteral("Retransmits"), EditRetransmit->text());
        s.setValue(QStringLiteral("Timeout"), EditTimeout->text());
        QString community = EditCommunity->text();
        if (Overrides.HasCommunity && community == Overrides.Community) community = Overrides.StoredCommunity;
        s.setValue(QStringLiteral("Community"), community);
        bool browseAll = CheckBoxBrowseAll->isChecked();
        if (Overrides.BrowseAll && browseAll) browseAll = Overrides.StoredBrowseAll;
        s.setValue(QStringLiteral("Browse all"), QStringLiteral("%1").arg(browseAll ? 1 : 0));
        s.setValue(QStringLiteral("Exit confirmation"),
                   QStringLiteral("%1").arg(CheckBoxExitConfirmation->isChecked() ? 1 : 0));
        s.setValue(QStringLiteral("Ping host"), EditPingHost->text());
        s.endGroup();

        s.beginGroup(QStringLiteral("Favorites"));
        QString agent = ComboBoxRSnmpAgent->currentText();
        if (!Overrides.Agent.isEmpty() && agent == Overrides.Agent) agent = Overrides.StoredAgent;
        s.setValue(QStringLiteral("0"), agent);
        for (int k = 1; k <= ComboBoxRSnmpAgent->count(); ++k)
            s.setValue(QString::number(k), ComboBoxRSnmpAgent->itemText(k - 1));
        s.endGroup();
        SaveBrowserSettings(s);
        SaveTrapLogSettings(s);
        SaveMibSettings(s);
        SaveWatchSettings(s);
        SaveProtocolSettings(s);
        SaveResultsSettings(s);
        s.sync();
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
}
