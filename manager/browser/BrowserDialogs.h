// The small dialogs of the browser commands: Find and Set. Both are
// modeless, so the tree and the results stay usable, and work by keyboard
// alone (Enter runs the default button, Escape closes).
#pragma once

#include <QDialog>

#include "NodeFacts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TFormBrantle32;

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(TFormBrantle32 *window);
    QLineEdit *EditFind = nullptr;
    QPushButton *ButtonFindNext = nullptr;
    QLabel *LabelResult = nullptr;
    // Shown when the name is defined in a module not loaded: loads it.
    QPushButton *ButtonLoad = nullptr;

private:
    void FindClicked();
    TFormBrantle32 *FWindow;
    QString FModule; // what ButtonLoad loads
};

class TSetDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSetDialog(TFormBrantle32 *window);
    // Fills the dialog for a node: its instance, and an editor that follows
    // its syntax (named numbers in a drop-down).
    void Prepare(const mcore::NodeFacts &facts);
    // The answer to the request sent: "" for success, else the words.
    void ShowOutcome(const QString &text, bool refused);
    // The object's value as the Get at opening read it; kept out when the
    // user has typed meanwhile.
    void ShowCurrentValue(const smiVALUE &value);

    QLineEdit *EditOid = nullptr;
    QComboBox *ComboSyntax = nullptr;
    QComboBox *ComboValue = nullptr; // typed, named numbers listed
    QLabel *LabelConstraint = nullptr;
    QLabel *LabelResult = nullptr;
    QPushButton *ButtonSet = nullptr;
    mcore::NodeFacts Facts;

    // Checks and sends; false when the value was refused before sending.
    bool Send();

private:
    void SyntaxChanged();
    // The column's own OID is no instance: the row's index is missing.
    bool LacksIndex() const;
    TFormBrantle32 *FWindow;
    bool FTyped = false; // the value was edited since Prepare
};
