// SetupDialog: the settings dialog (being written).
#include "setup_dialog.h"
