// A real window for tests: its own settings folder, and message boxes
// answered by the test instead of a user.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

#include "Brantle.h"
#include "MessageBox.h"

struct WindowFixture {
    QTemporaryDir config;
    QVector<brantle::BoxRequest> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    WindowFixture();
    ~WindowFixture();
    // XDG_CONFIG_HOME points at our folder while the window lives.
    std::unique_ptr<TFormBrantle32> Make(const TRunOverrides &overrides = {});
    QString SettingsFile() const;
    // Destroys the window without asking (its settings are saved).
    static void Destroy(std::unique_ptr<TFormBrantle32> &w);
};

QStringList ResultLines(TFormBrantle32 &w);
// Offscreen platform and a trap port of our own; first thing in main.
void PrepareTestProcess();

// Every test class of this program; main runs them all.
QObject *NewWindowTests();
QObject *NewSemaphoreTests();
QObject *NewSettingsTests();
QObject *NewProtocolOptionsTests();
QObject *NewResultPaneTests();
QObject *NewResultsTests();
