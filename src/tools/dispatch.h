// The sync command line: which mode the arguments ask for, checked before anything runs.
#pragma once

#include "field_run.h"

#include <QString>
#include <QStringList>

struct SyncCommand {
    enum class Kind { Help, SelfTest, Sim, Radio, Bridge, FieldSim, Error };
    Kind kind = Kind::Help;
    QString port;                    // --radio, --bridge
    int channel = 0;                 // --radio, --bridge
    bool listen_only = false;        // --radio
    QString bus;                     // --sim (empty: the default beside the program), --bridge
    QString error;                   // Kind::Error: what was wrong
    fieldsim::FieldRunOptions field; // --fieldsim
};

// Reads the arguments after the program name.
SyncCommand parse_sync_command(const QStringList& args);

// A few lines about the sync module and its command forms.
QString sync_help_text();
