#pragma once

#include <gtk/gtk.h>

namespace platform::detail {

// A GtkButton whose size is exactly its size request: its content never asks for more, so
// the theme's padding or a long text cannot make it grow. The text is ellipsized instead.
GType FixedSizeButtonGetType();

GtkWidget* NewFixedSizeButton();

// Sets the text; the label that GTK makes for it is ellipsized to fit.
void SetFixedSizeButtonLabel(GtkWidget* Button, const char* Text);

} // namespace platform::detail
