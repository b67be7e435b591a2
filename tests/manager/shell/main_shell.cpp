// The shell's test program: window, indicator and settings tests.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "WindowFixture.h"

int main(int argc, char **argv) {
    // Must precede QApplication, which reads QT_QPA_PLATFORM while it is constructed.
    PrepareTestProcess();
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("KESTRIX Brantle"));
    int failures = 0;
    for (QObject *t :
         {NewWindowTests(), NewSemaphoreTests(), NewSettingsTests(), NewProtocolOptionsTests(), NewResultPaneTests(),
          NewResultsTests()}) {
        failures += QTest::qExec(t, argc, argv);
        delete t;
    }
    // Folded to 0 or 1 because an exit status keeps only its low eight bits: 256 failures would
    // read as success.
    return failures ? 1 : 0;
}
