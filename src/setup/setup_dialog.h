// SetupDialog: the settings dialog (being written).
#pragma once
