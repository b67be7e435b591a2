/*
 * Two dialogs that drive the main window: one steps through tree nodes that match a typed name or
 * OID, the other edits a value and sends it as an SNMP Set. The find side hands its text to the
 * window's search and, when that fails, may offer to load a module and search again. The set side
 * must be given a node's facts by Prepare before it is used, as its type box, value list and
 * checks all read them. Sending stores a request id in the window, which later passes the reply
 * back through ShowOutcome; the current value comes back the same way through ShowCurrentValue.
 */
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
// The first entry doubles as the fallback: Prepare selects index 0 when a node's type is not in
// this table.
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
    // Stays hidden until FindClicked has a module to offer, and its text is set there.
    ButtonLoad = buttons->addButton(QStringLiteral("&Load"), QDialogButtonBox::ActionRole);
    ButtonLoad->hide();
    buttons->addButton(QDialogButtonBox::Close);
    auto *box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(LabelResult);
    box->addWidget(buttons);
    LabelResult->setWordWrap(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ButtonFindNext, &QPushButton::clicked, this, [this] { FindClicked(); });
    connect(ButtonLoad, &QPushButton::clicked, this, [this] {
        ButtonLoad->hide();
        if (FWindow->LoadMibModuleKept(FModule))
            FindClicked();
        else
            LabelResult->setText(QStringLiteral("Could not load %1; the results say why").arg(FModule));
    });
}

// FindNext moves the tree's selection and starts after it, so repeated clicks with the same text
// walk through the matches and wrap round.
void TFindDialog::FindClicked() {
    // Drops an offer left from an earlier search, which may not fit the text typed now.
    ButtonLoad->hide();
    if (FWindow->FindNext(EditFind->text())) {
        LabelResult->clear();
        return;
    }
    // A name of a module not loaded: say where it is, one click from it.
    const QString hint = TFormBrantle32::NotLoadedHint(EditFind->text(), FModule);
    if (hint.isEmpty()) {
        LabelResult->setText(QStringLiteral("Not found: ") + EditFind->text());
        return;
    }
    LabelResult->setText(hint);
    ButtonLoad->setText(QStringLiteral("&Load %1").arg(FModule));
    ButtonLoad->show();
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
    // The default completer would extend typed text to a matching item, and the box's text is what
    // gets sent.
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
    // textEdited fires for the user's typing only, not for text set by code, so filling in the
    // agent's value leaves FTyped false.
    connect(ComboValue->lineEdit(), &QLineEdit::textEdited, this, [this] { FTyped = true; });
    // A typed number of a named value selects that item (what is sent is
    // the same number either way).
    connect(ComboValue->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        bool number = false;
        // With an item "down(2)", typing 2 selects that item; the text "down(2)" itself is no
        // plain number and is left alone.
        const int typed = ComboValue->currentText().trimmed().toInt(&number);
        if (!number) return;
        // An item without a stored number would convert to 0, so the validity test keeps a typed 0
        // from matching it.
        for (int i = 0; i < ComboValue->count(); ++i)
            if (ComboValue->itemData(i, Qt::UserRole + 1).toInt() == typed &&
                ComboValue->itemData(i, Qt::UserRole + 1).isValid()) {
                ComboValue->setCurrentIndex(i);
                return;
            }
    });
    // Connected after the type box is filled: adding its first item changes the index, and
    // SyntaxChanged needs widgets that are made later.
    connect(ComboSyntax, &QComboBox::currentIndexChanged, this, [this] { SyntaxChanged(); });
    resize(360, sizeHint().height());
}

// Facts has to be set first, because changing the type below can run SyntaxChanged, which reads
// it. A scalar gets ".0" for its one instance, while a column is left for the user to complete.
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
    // Called directly as well, since selecting an index that is already current emits no signal
    // and the previous node's named values would remain.
    SyntaxChanged();
    // A fresh start lets the reply to the window's read fill the box.
    FTyped = false;
    if (LacksIndex())
        ShowOutcome(QStringLiteral("Type the index of the instance after the column's OID, then Set"), false);
    ComboValue->setFocus();
}

// True only while the field still holds the bare column OID; any other text passes here and is
// left to the OID parser in Send.
bool TSetDialog::LacksIndex() const {
    return Facts.kind == nodelib::NodeKind::Column &&
           EditOid->text().trimmed() == QString::fromStdString(mcore::DottedOid(Facts.oid));
}

// The reply may arrive after the user has begun typing, and must not overwrite that input.
void TSetDialog::ShowCurrentValue(const smiVALUE &value) {
    if (FTyped) return;
    std::string text;
    if (!mcore::EditableValueText(value, Facts, text)) return;
    const QString shown = QString::fromLatin1(text);
    const int item = ComboValue->findText(shown);
    if (item >= 0)
        ComboValue->setCurrentIndex(item);
    else
        ComboValue->setEditText(shown);
    // With everything selected, the first key typed replaces the old value.
    ComboValue->lineEdit()->selectAll();
}

void TSetDialog::SyntaxChanged() {
    ComboValue->clear();
    // Named values are offered only while INTEGER is the chosen type.
    const bool named = !Facts.namedNumbers.empty() && ComboSyntax->currentData().toUInt() == SNMP_SYNTAX_INT;
    // The value is always typed, and what the box shows is what is sent:
    // named numbers are offered as "name(number)" items, and a number typed
    // over them is that number.
    if (named) {
        for (const auto &n : Facts.namedNumbers) {
            ComboValue->addItem(QStringLiteral("%1(%2)").arg(QString::fromStdString(n.name)).arg(n.value));
            // The number is kept apart from the label so that the editingFinished handler can find
            // the item by it.
            ComboValue->setItemData(ComboValue->count() - 1, int(n.value), Qt::UserRole + 1);
        }
    }
    ComboValue->setCompleter(nullptr);
    // Adding the first item to an empty box selects it; clearing the text keeps that value from
    // being sent unchosen.
    ComboValue->setEditText(QString());
    const std::string syntax = mcore::SyntaxText(Facts);
    LabelConstraint->setText(syntax.empty() ? QString() : QString::fromStdString(syntax));
}

// Checks the index, the value and then the OID, stopping at the first failure. True means only
// that the request went out, not that the agent accepted it.
bool TSetDialog::Send() {
    const uint32_t code = ComboSyntax->currentData().toUInt();
    const QString text = ComboValue->currentText().trimmed();
    if (LacksIndex()) {
        ShowOutcome(QStringLiteral("Type the index of the instance after the column's OID, then Set"), true);
        return false;
    }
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
    // Removes the red of an earlier refusal.
    LabelResult->setStyleSheet(QString());
    LabelResult->setText(QStringLiteral("Sending..."));
    // The window matches replies against this one id, so a second Set sent before the first is
    // answered takes over the dialog's result line. An id of 0 means nothing was sent.
    FWindow->PendingSetRequest = FWindow->SendNodeRequest(SNMP_PDU_SET, oid, &value.Value);
    if (FWindow->PendingSetRequest == 0) ShowOutcome(QStringLiteral("The request could not be sent"), true);
    return FWindow->PendingSetRequest != 0;
}

void TSetDialog::ShowOutcome(const QString &text, bool refused) {
    LabelResult->setStyleSheet(refused ? QStringLiteral("color: #b00000") : QString());
    LabelResult->setText(text);
}
