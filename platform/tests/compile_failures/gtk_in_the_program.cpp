// The program sees the layer's headers, never GTK's.
#include "platform/Platform.h"

#include <gtk/gtk.h>
