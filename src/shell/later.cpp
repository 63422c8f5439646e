// Procedures whose real versions have not landed yet. Each returns at once, so the menu
// entries that use them come straight back to the menu. Delete an entry when its real
// version lands.
#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"
