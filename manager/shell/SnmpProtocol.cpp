// The SNMP version, the GetBulk size and the SNMPv3 user on the Options
// page, in their own group; their section of the settings file; and the
// walk from a dotted OID that the command line offers. What they mean for
// the session is decided in manager/core (AgentSession, Protocol).
#include "Brantle.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include <functional>

#include "MessageBox.h"
#include "Protocol.h"

namespace {

// These strings also serve as the keys of Overrides.StoredProtocol, so loading and saving must
// share them. Changing one would make values in existing files unreadable under the new name.
const QString kSection = QStringLiteral("SNMP protocol");
const QString kVersionKey = QStringLiteral("Version");
const QString kRepetitionsKey = QStringLiteral("Max repetitions");
const QString kUserKey = QStringLiteral("V3 user");
const QString kLevelKey = QStringLiteral("V3 security level");
const QString kAuthKey = QStringLiteral("V3 auth protocol");
const QString kAuthPassKey = QStringLiteral("V3 auth passphrase");
const QString kPrivKey = QStringLiteral("V3 priv protocol");
const QString kPrivPassKey = QStringLiteral("V3 priv passphrase");

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Each item shows the name and carries the number as its data: Choose and Chosen work on the
// number, the settings file on the name. The first value is selected at the start, because Qt
// selects the first item added to an empty box.
QComboBox *MakeCombo(QWidget *parent, const std::vector<smiUINT32> &values, std::string (*name)(smiUINT32), int x,
                     int y, int w) {
    auto *c = new QComboBox(parent);
    for (smiUINT32 v : values) c->addItem(Q(name(v)), QVariant::fromValue(v));
    c->setGeometry(x, y, w, 21);
    return c;
}

// Takes the same y as the field beside it. The three pixels centre the 16-pixel label on a
// 21-pixel field: at y 16 the field covers 16 to 36 and the label 19 to 34.
QLabel *MakeLabel(QWidget *parent, const char *text, int x, int y, int w) {
    auto *l = new QLabel(QString::fromLatin1(text), parent);
    l->setGeometry(x, y + 3, w, 16);
    return l;
}

QLineEdit *MakeEdit(QWidget *parent, int x, int y, int w) {
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, w, 21);
    return e;
}

// Runs `what` once, when `widget` is first shown.
void OnFirstShow(QWidget *widget, std::function<void()> what) {
    // The widget is the parent, so a filter whose widget is never shown is still freed with it.
    class Once : public QObject {
    public:
        Once(QWidget *w, std::function<void()> f) : QObject(w), f_(std::move(f)) { w->installEventFilter(this); }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Show) {
                // Removed before the call, so that a show event raised inside f_ cannot run it a
                // second time. The object is still inside its own handler here, hence deleteLater
                // rather than delete.
                watched->removeEventFilter(this);
                f_();
                deleteLater();
            }
            // The event is only observed; the widget must still receive it.
            return false;
        }

    private:
        std::function<void()> f_;
    };
    new Once(widget, std::move(what));
}

// A passphrase field is masked like the community, with the same eye.
QAction *MaskWithEye(QLineEdit *edit, const QIcon &eye, const QString &what) {
    edit->setEchoMode(QLineEdit::Password);
    QAction *show = edit->addAction(eye, QLineEdit::TrailingPosition);
    show->setCheckable(true);
    show->setToolTip(QStringLiteral("Show the ") + what);
    // The edit is the connection's context and the action's owner, so the captured pointers do not
    // outlive the field.
    QObject::connect(show, &QAction::toggled, edit, [edit, show, what](bool on) {
        edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        show->setToolTip((on ? QStringLiteral("Hide the ") : QStringLiteral("Show the ")) + what);
    });
    return show;
}

// Selects the item of that name; false (nothing changed) when there is none.
bool Choose(QComboBox *box, const std::optional<smiUINT32> &value) {
    if (!value) return false;
    // The lookup compares QVariants, so the value must be wrapped as the same type that MakeCombo
    // stored.
    const int i = box->findData(QVariant::fromValue(*value));
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

// Gives 0 when nothing is selected, since an empty QVariant converts to a default value.
smiUINT32 Chosen(const QComboBox *box) { return box->currentData().value<smiUINT32>(); }

} // namespace

// Must run before LoadSettings, which fills these fields, and after ShowCommunity exists, because
// its icon is reused for both passphrase fields.
void TFormBrantle32::CreateProtocolControls() {
    GroupBoxProtocol = new QGroupBox(QStringLiteral("SNMP protocol"), TabSheet2);
    GroupBoxProtocol->setGeometry(12, 116, 321, 134);
    GroupBoxProtocol->setToolTip(QStringLiteral("Takes effect at the next contact."));
    QWidget *g = GroupBoxProtocol;
    MakeLabel(g, "SNMP version", 8, 16, 80);
    ComboBoxSnmpVersion = MakeCombo(g, mcore::AllVersions(), mcore::VersionName, 92, 16, 60);
    MakeLabel(g, "Max repetitions", 166, 16, 90);
    EditMaxRepetitions = MakeEdit(g, 260, 16, 53);
    // Stays in place when the settings file has no value, as LoadProtocolSettings skips an empty
    // one.
    EditMaxRepetitions->setText(QStringLiteral("20"));
    MakeLabel(g, "v3 user", 8, 40, 80);
    EditV3User = MakeEdit(g, 92, 40, 88);
    ComboBoxV3Level = MakeCombo(g, mcore::AllLevels(), mcore::LevelName, 188, 40, 125);
    ComboBoxV3Level->setToolTip(QStringLiteral("SNMPv3 security level"));
    MakeLabel(g, "Authentication", 8, 64, 80);
    ComboBoxV3Auth = MakeCombo(g, mcore::AllAuth(), mcore::AuthName, 92, 64, 88);
    EditV3AuthPassphrase = MakeEdit(g, 188, 64, 125);
    EditV3AuthPassphrase->setPlaceholderText(QStringLiteral("passphrase"));
    MakeLabel(g, "Privacy", 8, 88, 80);
    ComboBoxV3Priv = MakeCombo(g, mcore::AllPriv(), mcore::PrivName, 92, 88, 88);
    EditV3PrivPassphrase = MakeEdit(g, 188, 88, 125);
    EditV3PrivPassphrase->setPlaceholderText(QStringLiteral("passphrase"));
    const QIcon eye = ShowCommunity->icon();
    ShowV3AuthPassphrase = MaskWithEye(EditV3AuthPassphrase, eye, QStringLiteral("authentication passphrase"));
    ShowV3PrivPassphrase = MaskWithEye(EditV3PrivPassphrase, eye, QStringLiteral("privacy passphrase"));
    // Protocols this net-snmp lacks are shown, but cannot be chosen. Asked
    // when the group is first shown: asking opens net-snmp, which a session
    // without SNMPv3 never needs.
    OnFirstShow(GroupBoxProtocol, [this] {
        for (QComboBox *box : {ComboBoxV3Auth, ComboBoxV3Priv}) {
            const smiUINT32 privacy = box == ComboBoxV3Priv ? 1 : 0;
            // Starts at 1, so the first item of either box is not asked about and stays
            // selectable.
            for (int i = 1; i < box->count(); ++i)
                if (!KxSnmpHasProtocol(privacy, box->itemData(i).value<smiUINT32>()))
                    box->setItemData(i, 0, Qt::UserRole - 1);
        }
    });
    // Empty until a contact has chosen a family.
    LabelAddressFamily = new QLabel(g);
    LabelAddressFamily->setGeometry(8, 112, 305, 16);
}

// Reads the fields without reporting anything. A repetition count that does not parse or is out of
// range, such as "0", leaves the default of ProtocolSettings; ApplyProtocolSettings therefore
// checks the field itself first.
mcore::ProtocolSettings TFormBrantle32::OptionsProtocol() const {
    mcore::ProtocolSettings p;
    p.Version = Chosen(ComboBoxSnmpVersion);
    int32_t repetitions = 0;
    if (brantle::ParseInteger(EditMaxRepetitions->text(), repetitions) && repetitions >= 1 &&
        repetitions <= mcore::kMaxRepetitionsLimit)
        p.MaxRepetitions = repetitions;
    p.User = EditV3User->text().toStdString();
    p.Level = Chosen(ComboBoxV3Level);
    p.AuthProtocol = Chosen(ComboBoxV3Auth);
    p.PrivProtocol = Chosen(ComboBoxV3Priv);
    // No copy of a passphrase is left behind in freed memory.
    QByteArray auth = EditV3AuthPassphrase->text().toUtf8();
    QByteArray priv = EditV3PrivPassphrase->text().toUtf8();
    // The bytes are copied with their explicit length, so this has to come before the buffers are
    // overwritten below.
    p.AuthPassphrase.assign(auth.constData(), size_t(auth.size()));
    p.PrivPassphrase.assign(priv.constData(), size_t(priv.size()));
    auth.fill('\0');
    priv.fill('\0');
    return p;
}

// Returns false before anything is handed over, so a rejected count leaves both the session and
// the trap log with their former settings.
bool TFormBrantle32::ApplyProtocolSettings() {
    int32_t repetitions = 0;
    if (!brantle::ReadInteger(this, EditMaxRepetitions->text(), repetitions)) return false;
    if (repetitions < 1 || repetitions > mcore::kMaxRepetitionsLimit) {
        brantle::ShowBox(this, QMessageBox::Warning,
                         QStringLiteral("Max repetitions must be from 1 to %1").arg(mcore::kMaxRepetitionsLimit));
        return false;
    }
    // The session and the trap log get the same snapshot of the fields.
    mcore::ProtocolSettings p = OptionsProtocol();
    Agent.SetProtocol(p);
    SetTrapLogV3User(p);
    return true;
}

// Updates the trap log alone: the session's protocol is left as it is and the repetition count is
// not checked.
void TFormBrantle32::ApplyTrapUser() { SetTrapLogV3User(OptionsProtocol()); }

// Works in two passes, first the file and then the values of this run. LoadSettings calls it last,
// since the "Browse all" box must already hold its loaded state when it is recorded at the end.
void TFormBrantle32::LoadProtocolSettings(QSettings &s) {
    s.beginGroup(kSection);
    auto text = [&](const QString &key) { return s.value(key).toString(); };
    // A value that is none of the choices leaves the default.
    Choose(ComboBoxSnmpVersion, mcore::ParseVersion(text(kVersionKey).toStdString()));
    if (const QString r = text(kRepetitionsKey); !r.isEmpty()) EditMaxRepetitions->setText(r);
    // Unlike the repetition count, a missing user or passphrase empties its field.
    EditV3User->setText(text(kUserKey));
    Choose(ComboBoxV3Level, mcore::ParseLevel(text(kLevelKey).toStdString()));
    Choose(ComboBoxV3Auth, mcore::ParseAuth(text(kAuthKey).toStdString()));
    EditV3AuthPassphrase->setText(text(kAuthPassKey));
    Choose(ComboBoxV3Priv, mcore::ParsePriv(text(kPrivKey).toStdString()));
    EditV3PrivPassphrase->setText(text(kPrivPassKey));
    s.endGroup();

    // Values of this run take the fields' places; what was loaded is kept
    // so that SaveSettings writes it back instead.
    TRunOverrides &o = Overrides;
    // The field's loaded text is recorded before it is replaced, and an empty value means that
    // none was given. With "ann" in the file and "bob" for this run, the field shows "bob" and
    // StoredProtocol keeps "ann".
    auto over = [&](const QString &key, const QString &value, QWidget *field) {
        if (value.isEmpty()) return;
        if (auto *box = qobject_cast<QComboBox *>(field)) {
            o.StoredProtocol[key] = box->currentText();
            box->setCurrentText(value);
        } else if (auto *edit = qobject_cast<QLineEdit *>(field)) {
            o.StoredProtocol[key] = edit->text();
            edit->setText(value);
        }
    };
    // The command line was checked already; these names are the canonical ones.
    over(kVersionKey, o.SnmpVersion, ComboBoxSnmpVersion);
    over(kRepetitionsKey, o.MaxRepetitions, EditMaxRepetitions);
    over(kUserKey, o.V3User, EditV3User);
    over(kLevelKey, o.V3Level, ComboBoxV3Level);
    over(kAuthKey, o.V3Auth, ComboBoxV3Auth);
    over(kPrivKey, o.V3Priv, ComboBoxV3Priv);
    over(kAuthPassKey, o.V3AuthPassphrase, EditV3AuthPassphrase);
    over(kPrivPassKey, o.V3PrivPassphrase, EditV3PrivPassphrase);
    // Recorded before the box is ticked, else the run's own tick would be stored. SaveSettings
    // uses it only while BrowseAll is set and the box is still ticked.
    o.StoredBrowseAll = CheckBoxBrowseAll->isChecked();
    if (o.BrowseAll) CheckBoxBrowseAll->setChecked(true);
}

void TFormBrantle32::SaveProtocolSettings(QSettings &s) {
    const TRunOverrides &o = Overrides;
    // A field still holding this run's value is saved as it was loaded.
    auto value = [&](const QString &key, const QString &now, const QString &override) {
        return !override.isEmpty() && now == override && o.StoredProtocol.contains(key) ? o.StoredProtocol[key] : now;
    };
    s.beginGroup(kSection);
    // The boxes are saved by their shown names, so the Parse functions must accept what the Name
    // functions return; otherwise the next start falls back to the default.
    s.setValue(kVersionKey, value(kVersionKey, ComboBoxSnmpVersion->currentText(), o.SnmpVersion));
    s.setValue(kRepetitionsKey, value(kRepetitionsKey, EditMaxRepetitions->text(), o.MaxRepetitions));
    s.setValue(kUserKey, value(kUserKey, EditV3User->text(), o.V3User));
    s.setValue(kLevelKey, value(kLevelKey, ComboBoxV3Level->currentText(), o.V3Level));
    s.setValue(kAuthKey, value(kAuthKey, ComboBoxV3Auth->currentText(), o.V3Auth));
    s.setValue(kAuthPassKey, value(kAuthPassKey, EditV3AuthPassphrase->text(), o.V3AuthPassphrase));
    s.setValue(kPrivKey, value(kPrivKey, ComboBoxV3Priv->currentText(), o.V3Priv));
    s.setValue(kPrivPassKey, value(kPrivPassKey, EditV3PrivPassphrase->text(), o.V3PrivPassphrase));
    s.endGroup();
}

// False means the text was refused and no state was changed; true means the walk was set up, even
// if its first request could not be sent.
bool TFormBrantle32::QueryFromOid(const QString &dotted) {
    const QByteArray text = dotted.toLatin1();
    // Lets only digits and dots through, so names are refused here. An empty text passes this loop
    // and is left to SnmpStrToOid.
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9')) return false;
    smiOID probe = {0, nullptr};
    if (!SnmpStrToOid(text.constData(), &probe)) return false;
    // The conversion serves only as a check. Its descriptor was allocated by the library and goes
    // back at once, as the walk is started from the text.
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &probe);
    // The state is set before the first request goes out, so an answer or a send failure is
    // handled as part of a walk.
    SetOperationState(OpBrowsing);
    Agent.StartWalkAt(text.constData(), CheckBoxBrowseAll->isChecked());
    // A failed send takes the same path as other steps, through ApplyStep, instead of being
    // returned to the caller.
    if (!SendGetNext(Entity, true)) ApplyStep(Agent.SendFailure(OperationState), nullptr);
    return true;
}
