// The ping page.
#include "Brantle.h"

void TFormBrantle32::StartPingClick(QObject *) {}
void TFormBrantle32::PingWriteLn(const QString &) {}
