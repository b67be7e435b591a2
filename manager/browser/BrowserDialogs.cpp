#include "BrowserDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Brantle.h"

namespace {

struct SyntaxChoice {
    uint32_t Code;
    const char *Name;
};
constexpr SyntaxChoice kSyntaxes[] = {
    {SNMP_SYNTAX_INT, "INTEGER"},         {SNMP_SYNTAX_OCTETS, "OCTET STRING"}, {SNMP_SYNTAX_OID, "OBJECT IDENTIFIER"},
    {SNMP_SYNTAX_IPADDR, "IpAddress"},    {SNMP_SYNTAX_CNTR32, "Counter32"},    {SNMP_SYNTAX_GAUGE32, "Gauge32"},
    {SNMP_SYNTAX_TIMETICKS, "TimeTicks"}, {SNMP_SYNTAX_UINT32, "Unsigned32"},
};

} // namespace

TFindDialog::TFindDialog(TFormBrantle32 *window) : QDialog(window), FWindow(window) {
    setWindowTitle(QStringLiteral("Find"));
    auto *form = new QFormLayout;
    EditFind = new QLineEdit(this);
    EditFind->setToolTip(QStringLiteral("Part of a node name, or a dotted OID prefix"));
    form->addRow(QStringLiteral("&Name or OID:"), EditFind);
    LabelResult = new QLabel(this);
    auto *buttons = new QDialogButtonBox(this);
    ButtonFindNext = buttons->addButton(QStringLiteral("&Find next"), QDialogButtonBox::ActionRole);
    ButtonFindNext->setDefault(true);
    ButtonFindNext->setToolTip(QStringLiteral("Select the next matching node (F3)"));
    buttons->addButton(QDialogButtonBox::Close);
    auto *box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(LabelResult);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ButtonFindNext, &QPushButton::clicked, this, [this] {
        const bool found = FWindow->FindNext(EditFind->text());
        LabelResult->setText(found ? QString() : QStringLiteral("Not found: ") + EditFind->text());
    });
}

TSetDialog::TSetDialog(TFormBrantle32 *window) : QDialog(window), FWindow(window) {
    setWindowTitle(QStringLiteral("Set value"));
    auto *form = new QFormLayout;
    EditOid = new QLineEdit(this);
    EditOid->setToolTip(QStringLiteral("The instance to set, as a dotted OID"));
    form->addRow(QStringLiteral("&Instance:"), EditOid);
    ComboSyntax = new QComboBox(this);
    for (const SyntaxChoice &c : kSyntaxes) ComboSyntax->addItem(QString::fromLatin1(c.Name), c.Code);
    ComboSyntax->setToolTip(QStringLiteral("The type the value is sent as"));
    form->addRow(QStringLiteral("&Type:"), ComboSyntax);
    ComboValue = new QComboBox(this);
    ComboValue->setEditable(true);
    ComboValue->setInsertPolicy(QComboBox::NoInsert);
    ComboValue->setCompleter(nullptr);
    ComboValue->setToolTip(QStringLiteral("The new value"));
    form->addRow(QStringLiteral("&Value:"), ComboValue);
    LabelConstraint = new QLabel(this);
    form->addRow(QString(), LabelConstraint);
    LabelResult = new QLabel(this);
    LabelResult->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(this);
    ButtonSet = buttons->addButton(QStringLiteral("&Set"), QDialogButtonBox::ActionRole);
    ButtonSet->setDefault(true);
    ButtonSet->setToolTip(QStringLiteral("Send the value with the write community"));
    buttons->addButton(QDialogButtonBox::Close);
    auto *box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(LabelResult);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ButtonSet, &QPushButton::clicked, this, [this] { Send(); });
    connect(ComboSyntax, &QComboBox::currentIndexChanged, this, [this] { SyntaxChanged(); });
    resize(360, sizeHint().height());
}

void TSetDialog::Prepare(const mcore::NodeFacts &facts) {
    Facts = facts;
    setWindowTitle(QStringLiteral("Set ") + QString::fromStdString(facts.name));
    std::string oid = mcore::DottedOid(facts.oid);
    if (facts.kind == nodelib::NodeKind::Scalar) oid += ".0";
    EditOid->setText(QString::fromStdString(oid));
    const int known = ComboSyntax->findData(facts.syntaxCode);
    ComboSyntax->setCurrentIndex(known >= 0 ? known : 0);
    // The module fixes the type; only a node without one lets the user pick.
    ComboSyntax->setEnabled(known < 0);
    LabelResult->clear();
    SyntaxChanged();
    ComboValue->setFocus();
}

void TSetDialog::SyntaxChanged() {
    ComboValue->clear();
    const bool named = !Facts.namedNumbers.empty() && ComboSyntax->currentData().toUInt() == SNMP_SYNTAX_INT;
    // With named numbers the value is one of them; otherwise it is typed.
    ComboValue->setEditable(!named);
    if (named) {
        for (const auto &n : Facts.namedNumbers)
            ComboValue->addItem(QStringLiteral("%1(%2)").arg(QString::fromStdString(n.name)).arg(n.value),
                                QString::fromStdString(n.name));
    } else {
        ComboValue->setCompleter(nullptr);
    }
    const std::string syntax = mcore::SyntaxText(Facts);
    LabelConstraint->setText(syntax.empty() ? QString() : QString::fromStdString(syntax));
}

bool TSetDialog::Send() {
    const uint32_t code = ComboSyntax->currentData().toUInt();
    const QString text = ComboValue->isEditable() ? ComboValue->currentText() : ComboValue->currentData().toString();
    // The node's constraints apply only to the type the module gives it.
    mcore::NodeFacts constraints;
    if (code == Facts.syntaxCode) constraints = Facts;
    mcore::TypedValue value;
    std::string error;
    if (!mcore::ParseTypedValue(code, text.toStdString(), constraints, value, error)) {
        ShowOutcome(QString::fromStdString(error), true);
        return false;
    }
    std::vector<uint32_t> oid;
    {
        mcore::TypedValue parsed;
        std::string oidError;
        if (!mcore::ParseTypedValue(SNMP_SYNTAX_OID, EditOid->text().toStdString(), {}, parsed, oidError)) {
            ShowOutcome(QString::fromStdString(oidError), true);
            return false;
        }
        oid.assign(parsed.Ids.begin(), parsed.Ids.end());
    }
    LabelResult->setStyleSheet(QString());
    LabelResult->setText(QStringLiteral("Sending..."));
    FWindow->PendingSetRequest = FWindow->SendNodeRequest(SNMP_PDU_SET, oid, &value.Value);
    if (FWindow->PendingSetRequest == 0) ShowOutcome(QStringLiteral("The request could not be sent"), true);
    return FWindow->PendingSetRequest != 0;
}

void TSetDialog::ShowOutcome(const QString &text, bool refused) {
    LabelResult->setStyleSheet(refused ? QStringLiteral("color: #b00000") : QString());
    LabelResult->setText(text);
}
