/*
 * Points windows at a temporary settings folder and records their message boxes instead of showing
 * them, the interceptor being installed by the constructor and removed by the destructor.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QtTest>

#include "TestSupport.h"

WindowFixture::WindowFixture() {
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    brantle::SetBoxInterceptor([this](const brantle::BoxRequest &r) {
        boxes.push_back(r);
        return answer;
    });
}

// The interceptor captures this, so it must not outlive the fixture.
WindowFixture::~WindowFixture() { brantle::SetBoxInterceptor(nullptr); }

std::unique_ptr<TFormBrantle32> WindowFixture::Make(const TRunOverrides &overrides) {
    // The variable is process-wide and another fixture's constructor overwrites it, so it is set
    // again for this folder.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    return std::make_unique<TFormBrantle32>(overrides);
}

QString WindowFixture::SettingsFile() const { return config.path() + QStringLiteral("/KESTRIX/Brantle/1.0.ini"); }

void WindowFixture::Destroy(std::unique_ptr<TFormBrantle32> &w) { w.reset(); }

QStringList ResultLines(TFormBrantle32 &w) { return w.MemoBResult->ShownText().split(u'\n'); }

void PrepareTestProcess() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Contacts register for traps: keep off the shared trap port.
    qputenv("KXWSNMP_TRAP_PORT", QByteArray::number(testsupport::FreeUdpPort()));
}
