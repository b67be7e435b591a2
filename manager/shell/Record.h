// Recording a walk as an snmprec file, for a simulator or corvagentd's
// simulate line: File > "Record walk as snmprec..." and --record FILE.
#pragma once

#include <QString>

#include <cstdint>

#include "kxsmi.h"

class TFormBrantle32;

namespace brantle {

// Adds the File menu's command.
void CreateRecordCommand(TFormBrantle32 &w);
// Adds Action > "Export for Prometheus..." (ExportPrometheus.cpp).
void CreateExportCommand(TFormBrantle32 &w);
// Keeps the bindings of the walks from now on.
void StartRecording();
// A walk's binding, shown in the results pane in state `state`: kept while
// a recording runs and the window walks.
void RecordWalkBinding(uint8_t state, const smiOID &name, const smiVALUE &value);
// Ends the recording: writes it to path when the walk finished (state
// OpBrowseFinished), else writes nothing. false with error when nothing
// was written.
bool FinishRecording(uint8_t state, const QString &path, size_t &objects, QString &error);

} // namespace brantle
